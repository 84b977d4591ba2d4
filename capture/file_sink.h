#pragma once
// The media core's file output, created from the recorder's file name.

#include <QString>
#include <memory>

#include "media/file_output.h"

namespace video::engine::capture {

class FileSink : public media::FileOutput {
 public:
  // Creates the file, or empties an existing one (the caller has made sure
  // it holds no recording). A FIFO, a device or anything else that is not a
  // regular file is refused without being opened (AVERROR(EINVAL)): a
  // recording goes into a file. Null on failure with the AVERROR in *averror.
  static std::unique_ptr<FileSink> Create(const QString& fileName, int* averror);

 private:
  using media::FileOutput::FileOutput;
};

}  // namespace video::engine::capture
