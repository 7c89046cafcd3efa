#include "JpegPicture.h"

#include <csetjmp>
#include <cstdio>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

struct TJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

// Owns the decompressor for the length of one decode.
struct TDecompressor {
  jpeg_decompress_struct info{};
  ~TDecompressor() { jpeg_destroy_decompress(&info); }
};

}  // namespace

QImage DecodeJpeg(const QByteArray& data, QString& error) {
  error.clear();
  if (data.isEmpty()) {
    error = QStringLiteral("no picture data");
    return {};
  }
  TDecompressor decompressor;
  jpeg_decompress_struct& info = decompressor.info;
  TJpegError jerr{};
  info.err = jpeg_std_error(&jerr.manager);
  jerr.manager.error_exit = OnJpegError;
  // Everything that must be released after a jump is owned outside this frame (the image, the
  // decompressor); no C++ object is created between setjmp and the last libjpeg call.
  QImage image;
  if (setjmp(jerr.jump) != 0) {
    error = QString::fromLatin1(jerr.message);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || info.output_width == 0 || info.output_height == 0 ||
      info.output_width > 16384 || info.output_height > 16384) {
    error = QStringLiteral("unexpected picture layout");
    return {};
  }
  image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                 QImage::Format_RGB888);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return image;
}
