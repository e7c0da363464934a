// Bitmap: one picture built for one bit-image mode of the model, held by the
// print requests that print it and by the printer's stored-bitmap slots.
//
// Only the record's identity lives here so far: requests and the parser hold
// it by handle. Building a picture and writing it to the printer come with
// bitmap printing.
#pragma once

#include "mrefptr.h"

class Bitmap : public mutil::MClassBase {
public:
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
};
