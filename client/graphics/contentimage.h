// CContentImage: what a typed content holder draws when its data is an image: a picture
// ('PICT', a picture file's 512-byte header skipped) or a device-independent bitmap ('BMPf',
// 'BMP ', 'BMPp', kind 10), rendered once into an offscreen bitmap and copied into place.
#pragma once

#include <cstdint>
#include <memory>

#include "client/graphics/offscreen.h"
#include "client/objects/typedcontent.h"

class CContentImage : public CContentDrawable {
 public:
  int32_t GetFrame(RECT* frame) override;
  // Copies the image into the rectangle of the current port.
  void Draw(const RECT& where) override;

  COffscreenPictBitmap image;
};

// Renders image data of a type this layer does not read itself (JPEG, GIF, data a client
// extension shows): a bitmap the caller then owns, or null. The client's extension host
// installs one; without it such data stays undrawn.
typedef HBITMAP (*ImageDataConverter)(const uint8_t* data, size_t length, KLOSType type, const unsigned char* name);
void SetImageDataConverter(ImageDataConverter converter);

// Builds a holder's drawable from its image data: 0, or 6001 when the data is no image
// this layer reads and no converter renders it.
int32_t PrepareContentImage(CTypedContent* holder, std::unique_ptr<CContentDrawable>* out);
// Makes the holders of the program draw their images through this layer.
void InstallContentImages();
