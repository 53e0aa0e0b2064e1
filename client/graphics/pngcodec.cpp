// PNG reading and writing through libpng with memory-buffer callbacks.
//
// libpng reports errors by longjmp. The functions that call setjmp below are written in a
// C style on purpose: nothing with a destructor is alive in them or in any frame that a
// longjmp can cross (the callbacks included), and every block they allocate is recorded in
// the job so that the caller frees it whichever way the function ends.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "client/graphics/handlewriter.h"
#include "client/graphics/imageconvert.h"
#include "runtime/klconsole.h"

namespace {

// The read position never passes size, which keeps the subtraction in PngReadData from wrapping.
// What must outlive an error jump is stored here and not in locals of RunPngRead, whose values a
// longjmp may lose.
struct PngReadJob {
  const uint8_t* data;
  size_t size;
  size_t pos;
  CDIBitmap* bitmap;
  png_bytep* rows;  // malloc'd; freed by the caller
  int32_t result;
};

struct PngWriteJob {
  CGrowingHandleWriter* writer;
  CDIBitmap* bitmap;
  png_bytep* rows;       // malloc'd; freed by the caller
  png_colorp palette;    // png_malloc'd; freed before the structures are destroyed
};

// libpng requires that the error handler does not return; this jumps to the setjmp of the running
// RunPngRead or RunPngWrite.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

void PngReadData(png_structp png, png_bytep out, png_size_t length) {
  auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
  if (length > job->size - job->pos) png_error(png, "Read Error");
  std::memcpy(out, job->data + job->pos, length);
  job->pos += length;
}

void PngWriteData(png_structp png, png_bytep bytes, png_size_t length) {
  auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
  if (!job->writer->Write(bytes, length)) png_error(png, "Write Error");
}

// Memory needs no flushing, but a null flush function would bring in libpng's default, which
// treats the io pointer as a C file.
void PngFlush(png_structp) {}

// Runs the whole read; the result goes to job->result. Returns after any libpng error.
void RunPngRead(png_structp png, png_infop info, PngReadJob* job) {
  if (setjmp(png_jmpbuf(png))) {
    job->result = kImagePNGLibraryError;
    return;
  }
  png_set_read_fn(png, job, PngReadData);
  // Set before png_read_info, so that a header with too large a side fails before anything is
  // sized from it.
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  // Both sides can be within their limit while the product is not; the product is formed in 64
  // bits so that it cannot wrap.
  if (uint64_t{width} * height > uint64_t(kMaxImagePixels)) {
    job->result = kImageBadData;
    return;
  }
  if (bit_depth == 16) png_set_strip_16(png);
  if (bit_depth < 8) png_set_packing(png);
  png_color_16p file_background = nullptr;
  if (png_get_bKGD(png, info, &file_background) != 0 && file_background != nullptr) {
    // The file's background is in the file's own form, such as a palette index, so libpng must
    // expand it (the 1); the black used otherwise is already in final form (the 0).
    png_set_background(png, file_background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
  } else {
    png_color_16 black;
    std::memset(&black, 0, sizeof black);
    png_set_background(png, &black, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  }
  CDIBitmap* bm = job->bitmap;
  png_colorp plte = nullptr;
  int plte_count = 0;
  const bool has_plte = png_get_PLTE(png, info, &plte, &plte_count) != 0 && plte != nullptr;
  const bool colour = (colour_type & PNG_COLOR_MASK_COLOR) != 0;
  bm->colour_count = 0;
  if (has_plte) {
    for (int i = 0; i < plte_count && i < 256; ++i)
      bm->SetPaletteEntry(i, plte[i].red, plte[i].green, plte[i].blue);
  } else if (colour) {
    bm->SetColourCubePalette();
  } else {
    bm->SetGreyRampPalette(bit_depth);
  }
  // An RGB file is read as 32-bit even when it carries a palette, which is then only a suggestion;
  // palette files and grey files without a palette become indexed, one byte a pixel.
  const bool truecolour = (colour && !has_plte) || (has_plte && colour_type != PNG_COLOR_TYPE_PALETTE);
  // The filler byte brings RGB without alpha to four bytes a pixel, and png_set_bgr gives the byte
  // order of a DIB.
  if (truecolour) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  // The transformations must be set before this call, and png_get_rowbytes counts the transformed
  // bytes only after it.
  png_read_update_info(png, info);
  if (!bm->Create(int32_t(width), int32_t(height), truecolour ? kDIBRGB32 : kDIBIndexed)) {
    job->result = kImageNoMemory;
    return;
  }
  if ((colour_type & PNG_COLOR_MASK_ALPHA) != 0) bm->Clear();
  const png_size_t rowbytes = png_get_rowbytes(png, info);
  // libpng writes whole rows through the pointers, so a row longer than the bitmap's would run
  // into the next one or past the end.
  if (rowbytes > bm->GetRowBytes()) {
    KLConsolePrintf("png_get_rowbytes:%d is not less than pDIBitmap->GetRowBytes():%d\n", int(rowbytes),
                    int(bm->GetRowBytes()));
    job->result = kImageBadData;
    return;
  }
  job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (job->rows == nullptr) {
    job->result = kImageNoMemory;
    return;
  }
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = bm->GetRow(int32_t(y));
  png_read_image(png, job->rows);
  png_read_end(png, nullptr);
  job->result = 0;
}

// Runs the whole write; 0, or -1 after a libpng error.
int RunPngWrite(png_structp png, png_infop info, PngWriteJob* job) {
  if (setjmp(png_jmpbuf(png))) return -1;
  CDIBitmap* bm = job->bitmap;
  png_set_write_fn(png, job, PngWriteData, PngFlush);
  const int n = bm->colour_count < 1 ? 1 : (bm->colour_count > 256 ? 256 : bm->colour_count);
  // The smallest depth that holds the indices: 3 colours take 2 bits, 17 take 8.
  const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  png_set_IHDR(png, info, png_uint_32(bm->width), png_uint_32(bm->height), depth, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  job->palette = static_cast<png_colorp>(png_malloc(png, sizeof(png_color) * size_t(n)));
  for (int i = 0; i < n; ++i) {
    job->palette[i].red = bm->palette[i][0];
    job->palette[i].green = bm->palette[i][1];
    job->palette[i].blue = bm->palette[i][2];
  }
  png_set_PLTE(png, info, job->palette, n);
  png_write_info(png, info);
  // The rows hand over a byte for each pixel; libpng packs these to the depth in the header.
  png_set_packing(png);
  job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * size_t(bm->height)));
  if (job->rows == nullptr) png_error(png, "Out of memory");
  for (int32_t y = 0; y < bm->height; ++y) job->rows[y] = bm->GetRow(y);
  png_write_image(png, job->rows);
  png_write_end(png, info);
  return 0;
}

}  // namespace

// A failed import can leave the bitmap with a new palette or partly read pixels; only a success
// resets its reader.
int32_t ImportPNG(const uint8_t* data, size_t size, CDIBitmap* bitmap) {
  if (data == nullptr || bitmap == nullptr) return kImageBadData;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return kImagePNGLibraryError;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kImagePNGLibraryError;
  }
  PngReadJob job{data, size, 0, bitmap, nullptr, kImagePNGLibraryError};
  RunPngRead(png, info, &job);
  std::free(job.rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (job.result == 0) bitmap->ResetReader();
  return job.result;
}

KLHandle ExportPNG(CDIBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->pixels == nullptr || bitmap->pixel_format != kDIBIndexed) return 0;
  CGrowingHandleWriter writer;
  if (writer.Open() != 0) return 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return 0;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  // The writer's destructor belongs to this frame, which an error jump does not cross: the jump
  // ends in RunPngWrite, which then returns -1 normally.
  PngWriteJob job{&writer, bitmap, nullptr, nullptr};
  const int rc = RunPngWrite(png, info, &job);
  std::free(job.rows);
  if (job.palette != nullptr) png_free(png, job.palette);
  png_destroy_write_struct(&png, &info);
  return rc == 0 ? writer.Detach() : 0;  // the writer disposes of its handle otherwise
}
