#pragma once
// The QR code widget's class ("qrcode"), as an identity only: a theme tells it apart by its class. Nothing
// here encodes or draws a code, so only the class and its creation exist; the object draws as a plain
// object (its main part) and is built directly on the base object.

#include "../../core/lv_obj.h"

extern const lv_obj_class_t lv_qrcode_class;

lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
