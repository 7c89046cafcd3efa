// Decodes a JPEG picture with libjpeg into an image the widgets can show.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The decoded picture (RGB, 8 bits a channel); a null image with `error` set when the data is not a
// JPEG picture libjpeg can decode.
QImage DecodeJpeg(const QByteArray& data, QString& error);
