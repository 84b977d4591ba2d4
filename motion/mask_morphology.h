#pragma once
// Growing and shrinking of the scene detector's masks (CV_8UC1) by a square
// of radius pixels, the picture's edge neither adding nor taking away: the
// same pixels as cv::dilate and cv::erode with a (2 radius + 1) square and
// their default border. Plain loops over bytes that the compiler vectorises:
// on pictures of the detector's size OpenCV's calls cost several times the
// work itself (their set-up, tracing and threads).

#include <opencv2/core.hpp>

#include <vector>

namespace motion {

// dst: the largest value of src within radius pixels; dst is (re)made to
// src's size and must not be src. scratch: reused between calls.
void GrowMask(const cv::Mat& src, int radius, cv::Mat& dst, std::vector<std::uint8_t>& scratch);
// dst: the smallest value of src within radius pixels; as GrowMask.
void ShrinkMask(const cv::Mat& src, int radius, cv::Mat& dst, std::vector<std::uint8_t>& scratch);

}  // namespace motion
