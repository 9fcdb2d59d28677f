#pragma once
// catalogue/uHTTPSku.h: the catalogue routes: a good by scan code and a good's photo.
//
// Called on request threads; they only read the catalogue and the photo store.

class RequestFrame;

// GET sku?scancode=...: 200 with the good object itself, 400 on a wrong parameter list
// or an empty code, 404 for an unknown code.
void HandleSku(RequestFrame& frame);

// GET order/sku?filename=...&scancode=...: as HandleSku; the file name may be empty and
// does not change the answer.
void HandleOrderSku(RequestFrame& frame);

// GET sku/photo?photo=...: 200 with the JPEG bytes as "image/jpeg", 400 on a wrong
// parameter list, 404 for an empty or unknown id (catalogue/PhotoStore.h).
void HandleSkuPhoto(RequestFrame& frame);
