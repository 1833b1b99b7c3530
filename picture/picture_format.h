#pragma once

#include <cstdio>

#include "common/frame.h"

enum class PictureFormat { BMP, PNG };

// The format a picture's name asks for: PNG for a name ending in ".png" in any case, else BMP.
PictureFormat picture_format_for_name(const char* picture);

// Writes the whole picture file's contents for the frame in that format. False at the first
// write that fails.
bool write_picture_contents(std::FILE* file, const FrameBuffer& frame, PictureFormat format);
