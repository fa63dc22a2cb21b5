// The floor of any analysis: a plain read loop that decodes and converts
// every frame of each clip named on the command line, and nothing else.
#include <cstdio>
#include <opencv2/videoio.hpp>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    cv::VideoCapture cap(argv[i], cv::CAP_FFMPEG);
    cv::Mat frame;
    long long frames = 0;
    while (cap.read(frame)) ++frames;
    std::printf("%s %lld\n", argv[i], frames);
  }
  return 0;
}
