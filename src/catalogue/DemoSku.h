#pragma once
// catalogue/DemoSku.h: the demonstration catalogue of fourteen goods.

// Loads the fourteen demonstration goods into the catalogue (LoadSku). Start-up only.
void LoadDemoSku();
