#pragma once
// How the scene detector's picture is made from the source's: reduced by a
// whole factor (area averaging, which also averages the sensor noise down),
// with the watched area at that size.

#include <opencv2/core.hpp>

#include <string>

#include "motion/detector_settings.h"

namespace motion {

// The whole factor that brings width down to about workingWidth (at least 1),
// from 4 on the neighbour of the nearest with the most factors of two.
int WorkingFactor(int width, int workingWidth);

// Averages each factor x factor block of src (CV_8UC1) into one pixel of dst
// (src.cols / factor x src.rows / factor; a part block at the right or
// bottom edge is left out). The same pixels as cv::resize with INTER_AREA
// to that size, whose whole-factor path gathers every pixel on its own and
// cost as much as a sixth of a 1080p H.264 scan.
void AverageBlocks(const cv::Mat& src, int factor, cv::Mat& dst);

// The watched pixels at the working size (CV_8UC1, 255 watched) from the
// regions and the mask of `detector` over a picture of pictureSize; empty
// with a message when nothing of the picture is watched.
cv::Mat WatchedArea(const DetectorSettings& detector, cv::Size pictureSize, int factor, std::string* error);

}  // namespace motion
