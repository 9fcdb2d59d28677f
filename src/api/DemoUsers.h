#pragma once
// api/DemoUsers.h: the five demonstration accounts of the managers.

// Loads them into Users (LoadUsers); main thread, before the server listens.
void LoadDemoUsers();
