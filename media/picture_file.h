#pragma once
// Still pictures in and out through FFmpeg's own codecs, so that programs
// without a window (the batch splicer, the headless recorder) need no GUI
// toolkit to write an event's thumbnail or to read a mask.

#include <opencv2/core.hpp>

#include <string>

namespace video::media {

// A baseline JPEG of an 8-bit BGR picture (any size from 1 x 1), at a
// quality from 1 (smallest) to 100 (best), as a file's bytes; empty when the
// encoder refuses.
std::string EncodeJpeg(const cv::Mat& bgr, int quality);

// The picture at `path` (PNG, JPEG, BMP, ... whatever FFmpeg decodes as a
// single image) as 8-bit grey, full range. False with *error saying why
// ("cannot open: ...", "not a picture").
bool ReadGreyPicture(const std::string& path, cv::Mat* grey, std::string* error);

}  // namespace video::media
