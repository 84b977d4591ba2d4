#include "capture/v4l2_device.h"

#include "capture/alsa_inputs.h"
#include "capture/v4l2_formats.h"
#include "capture/capture_clock.h"
#include "capture/live_decoder.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDebug>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace video::engine::capture {
namespace {

int Ioctl(int fd, unsigned long request, void* arg) {
  int result;
  do result = ioctl(fd, request, arg);
  while (result < 0 && errno == EINTR);
  return result;
}

VideoError OpenErrorCode(int averror) {
  if (averror == AVERROR(EBUSY)) return VideoError::DeviceBusy;
  if (averror == AVERROR(ENOENT) || averror == AVERROR(ENODEV) || averror == AVERROR(ENXIO) ||
      averror == AVERROR(EIO))
    return VideoError::DeviceGone;
  return VideoError::FormatRefused;
}

}  // namespace

V4l2Device::V4l2Device(QString path, QString cardName)
    : path_(std::move(path)), cardName_(std::move(cardName)) {}

V4l2Device::~V4l2Device() {
  Close();
  if (controlFd_ >= 0) ::close(controlFd_);
}

bool V4l2Device::IsCaptureNode(const QString& path, QString* cardName) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability caps{};
  const bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
  ::close(fd);
  if (!ok) return false;
  const std::uint32_t device =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  if (!(device & V4L2_CAP_VIDEO_CAPTURE) || !(device & V4L2_CAP_STREAMING)) return false;
  *cardName = QString::fromUtf8(reinterpret_cast<const char*>(caps.card));
  return true;
}

int V4l2Device::ControlFd() const {
  if (controlFd_ < 0)
    controlFd_ = ::open(path_.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return controlFd_;
}

std::vector<FormatOption> V4l2Device::Formats() const {
  std::lock_guard lock(controlMutex_);
  std::vector<FormatOption> formats;
  const int fd = ControlFd();
  if (fd < 0) return formats;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    FormatOption option;
    option.pixelFormat = PixelFormatNameOfFourcc(desc.pixelformat);
    if (option.pixelFormat.isEmpty()) continue;  // nothing we can decode
    option.description = QString::fromUtf8(reinterpret_cast<const char*>(desc.description));
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        option.sizes.emplace_back(size.discrete.width, size.discrete.height);
      } else {
        // Stepwise or continuous: the usual sizes that fit.
        option.sizes = UsualSizesWithin(
            QSize(size.stepwise.min_width, size.stepwise.min_height),
            QSize(size.stepwise.max_width, size.stepwise.max_height),
            QSize(size.stepwise.step_width, size.stepwise.step_height));
        break;
      }
    }
    for (const QSize& s : option.sizes) {
      v4l2_frmivalenum interval{};
      interval.pixel_format = desc.pixelformat;
      interval.width = s.width();
      interval.height = s.height();
      for (interval.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
        const int fps = FramesPerSecondOfInterval(interval.discrete.numerator,
                                                  interval.discrete.denominator);
        if (fps > 0 && std::find(option.framesPerSecond.begin(), option.framesPerSecond.end(), fps) ==
                           option.framesPerSecond.end())
          option.framesPerSecond.push_back(fps);
      }
    }
    if (option.framesPerSecond.empty()) option.framesPerSecond = {30, 25, 15};
    std::sort(option.framesPerSecond.rbegin(), option.framesPerSecond.rend());
    formats.push_back(std::move(option));
  }
  return formats;
}

std::vector<ControlInfo> V4l2Device::Controls() const {
  std::lock_guard lock(controlMutex_);
  std::vector<ControlInfo> controls;
  const int fd = ControlFd();
  if (fd < 0) return controls;
  v4l2_queryctrl query{};
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (Ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
    const std::uint32_t id = query.id;
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    if (query.flags & V4L2_CTRL_FLAG_DISABLED) continue;
    ControlInfo info;
    switch (query.type) {
      case V4L2_CTRL_TYPE_INTEGER: info.kind = ControlKind::Integer; break;
      case V4L2_CTRL_TYPE_BOOLEAN: info.kind = ControlKind::Boolean; break;
      case V4L2_CTRL_TYPE_MENU: info.kind = ControlKind::Menu; break;
      case V4L2_CTRL_TYPE_BUTTON: info.kind = ControlKind::Button; break;
      default: continue;  // classes, strings, compound controls
    }
    info.id = static_cast<int>(id);
    info.name = QString::fromUtf8(reinterpret_cast<const char*>(query.name));
    info.minimum = query.minimum;
    info.maximum = query.maximum;
    info.step = std::max(1, query.step);
    info.defaultValue = query.default_value;
    info.inactive = query.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED |
                                   V4L2_CTRL_FLAG_READ_ONLY);
    v4l2_control current{};
    current.id = id;
    info.value = Ioctl(fd, VIDIOC_G_CTRL, &current) == 0 ? current.value : info.defaultValue;
    if (info.kind == ControlKind::Menu) {
      for (int i = info.minimum; i <= info.maximum; ++i) {
        v4l2_querymenu item{};
        item.id = id;
        item.index = static_cast<std::uint32_t>(i);
        info.menuItems << (Ioctl(fd, VIDIOC_QUERYMENU, &item) == 0
                               ? QString::fromUtf8(reinterpret_cast<const char*>(item.name))
                               : QString());
      }
    }
    controls.push_back(std::move(info));
  }
  return controls;
}

bool V4l2Device::SetControl(int id, int value) {
  std::lock_guard lock(controlMutex_);
  const int fd = ControlFd();
  if (fd < 0) return false;
  v4l2_control control{};
  control.id = static_cast<std::uint32_t>(id);
  control.value = value;
  return Ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
}

std::vector<AudioInputOption> V4l2Device::AudioInputs() const {
  avdevice_register_all();
  if (!av_find_input_format("alsa")) return {};
  return AlsaCaptureInputs();
}

OpenResult V4l2Device::Open(const OpenRequest& request) {
  Close();
  OpenResult result;
  avdevice_register_all();
  AVDictionary* options = nullptr;
  const VideoFormat& wanted = request.format;
  if (wanted.width > 0 && wanted.height > 0)
    av_dict_set(&options, "video_size",
                QString("%1x%2").arg(wanted.width).arg(wanted.height).toUtf8().constData(), 0);
  if (wanted.framesPerSecond > 0) av_dict_set_int(&options, "framerate", wanted.framesPerSecond, 0);
  if (!wanted.pixelFormat.isEmpty())
    av_dict_set(&options, "input_format", wanted.pixelFormat.toUtf8().constData(), 0);
  AVFormatContext* raw = avformat_alloc_context();
  raw->flags |= AVFMT_FLAG_NONBLOCK;
  int status = avformat_open_input(&raw, path_.toLocal8Bit().constData(),
                                   av_find_input_format("video4linux2"), &options);
  av_dict_free(&options);
  if (status < 0) {
    result.error = OpenErrorCode(status);
    result.detail = QString("%1: %2").arg(path_, video::media::AvErrorText(status).c_str());
    return result;
  }
  video_.context.reset(raw);
  if (raw->nb_streams < 1 || !(video_.decoder = OpenDecoder(raw->streams[0]))) {
    Close();
    result.error = VideoError::FormatRefused;
    result.detail = path_ + ": no decoder for its pictures";
    return result;
  }
  video_.stream = 0;
  const AVStream* stream = raw->streams[0];
  const AVRational rate = av_guess_frame_rate(raw, const_cast<AVStream*>(stream), nullptr);
  result.format.width = stream->codecpar->width;
  result.format.height = stream->codecpar->height;
  result.format.framesPerSecond =
      rate.num > 0 && rate.den > 0 ? static_cast<int>(std::lround(av_q2d(rate))) : 25;
  const AVPixelFormat pixels = static_cast<AVPixelFormat>(stream->codecpar->format);
  result.format.pixelFormat = stream->codecpar->codec_id == AV_CODEC_ID_RAWVIDEO
                                  ? QString(av_get_pix_fmt_name(pixels))
                                  : QString(avcodec_get_name(stream->codecpar->codec_id));

  if (request.withAudio) {
    AVDictionary* audioOptions = nullptr;
    av_dict_set_int(&audioOptions, "sample_rate", request.audio.sampleRate, 0);
    av_dict_set_int(&audioOptions, "channels", request.audio.channels, 0);
    AVFormatContext* audioRaw = avformat_alloc_context();
    audioRaw->flags |= AVFMT_FLAG_NONBLOCK;
    const QString input = request.audio.inputId.isEmpty() ? "default" : request.audio.inputId;
    const AVInputFormat* alsa = av_find_input_format("alsa");
    status = alsa ? avformat_open_input(&audioRaw, input.toUtf8().constData(), alsa, &audioOptions)
                  : AVERROR_DEMUXER_NOT_FOUND;
    av_dict_free(&audioOptions);
    if (status < 0 || audioRaw->nb_streams < 1) {
      if (status >= 0) avformat_close_input(&audioRaw);
      Close();
      result.error = VideoError::AudioFailed;
      result.detail = QString("sound input %1: %2").arg(input, video::media::AvErrorText(status).c_str());
      return result;
    }
    audio_.context.reset(audioRaw);
    audio_.decoder = OpenDecoder(audioRaw->streams[0]);
    audio_.stream = 0;
    result.hasAudio = audio_.decoder != nullptr;
  }
  packet_ = video::media::MakeAvPacket();
  OfferPackets(request, &result);
  return result;
}

ReadStatus V4l2Device::ReadFrom(Input& input, FrameKind kind, DeviceFrame& out) {
  if (!input.context || !input.decoder) return ReadStatus::Timeout;
  if (!input.loop) {
    AVFormatContext* context = input.context.get();
    const int stream = input.stream;
    input.loop = std::make_unique<media::DecodeLoop>(input.decoder.get(), [context, stream](AVPacket* packet) {
      for (;;) {
        const int read = av_read_frame(context, packet);
        if (read < 0 || packet->stream_index == stream) return read;
        av_packet_unref(packet);
      }
    });
  }
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  // The media core's decode loop: a damaged picture is skipped, "no data
  // yet" (non-blocking device) is a time-out, and the end of the device's
  // stream or a lost device comes after the pictures the decoder still held.
  switch (input.loop->Next(frame.get())) {
    case media::DecodeLoop::Status::Frame:
    {
      out.kind = kind;
      // The driver's buffer time and the sound card's time, both on the wall
      // clock as FFmpeg's inputs give them: frames read late after a stall
      // keep the time they were taken, and sound and pictures share one clock.
      const std::int64_t ts = frame->best_effort_timestamp;
      const AVRational timeBase = input.context->streams[input.stream]->time_base;
      out.captureUs = ts == AV_NOPTS_VALUE ? NowUs() : av_rescale_q(ts, timeBase, AVRational{1, 1'000'000});
      out.frame = std::move(frame);
      return ReadStatus::Frame;
    }
    case media::DecodeLoop::Status::Again:
      return ReadStatus::Timeout;
    case media::DecodeLoop::Status::End:
      return ReadStatus::Gone;
    case media::DecodeLoop::Status::ReadFailed: {
      const int code = input.loop->LastCode();
      return code == AVERROR(ENODEV) || code == AVERROR(EIO) ? ReadStatus::Gone : ReadStatus::Failed;
    }
    case media::DecodeLoop::Status::DecodeFailed:
      break;
  }
  return ReadStatus::Failed;
}

ReadStatus V4l2Device::Read(int timeoutMs, DeviceFrame& out) {
  if (!video_.context) return ReadStatus::Failed;
  if (delivery_ != Delivery::Pictures) return ReadPackets(timeoutMs, out);
  const std::int64_t deadlineUs = NowUs() + std::int64_t(timeoutMs) * 1000;
  for (;;) {
    ReadStatus status = ReadFrom(video_, FrameKind::Video, out);
    if (status != ReadStatus::Timeout) return status;
    status = ReadFrom(audio_, FrameKind::Audio, out);
    if (status == ReadStatus::Frame) return status;
    if (NowUs() >= deadlineUs) return ReadStatus::Timeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void V4l2Device::Close() {
  video_ = Input{};
  audio_ = Input{};
  packet_.reset();
  delivery_ = Delivery::Pictures;
  pending_.clear();
}

}  // namespace video::engine::capture
