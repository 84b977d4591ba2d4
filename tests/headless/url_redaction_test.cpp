// Passwords in URLs are hidden in whatever the programs print.
#include <gtest/gtest.h>

#include "platform/url_redaction.h"

namespace {

TEST(UrlRedaction, HidesPasswordsAndLeavesTheRest) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"rtsp://admin:s3cret@127.0.0.1:8554/cam", "rtsp://admin:***@127.0.0.1:8554/cam"},
      {"cannot open rtsp://admin:s3cret@127.0.0.1:8554/cam: Connection refused",
       "cannot open rtsp://admin:***@127.0.0.1:8554/cam: Connection refused"},
      {"RTSP://a:b@cam", "RTSP://a:***@cam"},
      {"rtsp://admin:p@ss@cam/x", "rtsp://admin:***@cam/x"},       // FFmpeg takes the last '@'
      {"rtsp://admin:a:b@cam/", "rtsp://admin:***@cam/"},
      {"rtsp://admin:@cam/", "rtsp://admin:***@cam/"},
      {"rtsp://admin@cam/stream", "rtsp://admin@cam/stream"},       // a user alone is no secret
      {"http://cam2/video.mjpg", "http://cam2/video.mjpg"},
      {"http://cam:8080/p?u=me@x", "http://cam:8080/p?u=me@x"},     // '@' past the host
      {"http://cam/snap.cgi?user=admin&pwd=s3cret&res=1#top", "http://cam/snap.cgi?user=admin&pwd=***&res=1#top"},
      {"http://cam/a?Password=x&token=y", "http://cam/a?Password=***&token=***"},
      {"gap,\"http://u:s3cret@cam/1: refused\"", "gap,\"http://u:***@cam/1: refused\""},
      {"from udp://a:b@h:1 to rtsp://c:d@e/f", "from udp://a:***@h:1 to rtsp://c:***@e/f"},
      {"file:///tmp/a.avi", "file:///tmp/a.avi"},
      {"no URL: user:pass@host", "no URL: user:pass@host"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::RedactUrlPasswords(QString(c.text)), QString(c.shown)) << c.text;
    EXPECT_EQ(platform::RedactUrlPasswords(std::string(c.text)), std::string(c.shown)) << c.text;
  }
}

}  // namespace
