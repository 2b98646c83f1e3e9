// ZeroMQ PUSH/PULL between two processes, each 100-byte body compressed and
// decompressed with zlib through one reused stream (deflateReset/inflateReset).
//   zmq_bench COUNT LEVEL -> "msgs_per_s sender_kb receiver_kb sender_cpu receiver_cpu"
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zmq.h>

#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

// The child writes this struct raw into the pipe and the parent reads exactly sizeof of it. This
// works because both sides are the same forked binary.
struct Report {
  double end;
  long peakKb;
  int received;
  double cpu;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zmq_bench COUNT LEVEL\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int level = std::atoi(argv[2]);
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return 2;
  int ready[2];
  // This pipe carries the endpoint the child bound, because the port is chosen by the system
  // through "*".
  if (pipe(ready) != 0) return 2;
  pid_t child = fork();
  if (child == 0) {
    void* context = zmq_ctx_new();
    void* pull = zmq_socket(context, ZMQ_PULL);
    if (zmq_bind(pull, "tcp://127.0.0.1:*") != 0) std::_Exit(3);
    char endpoint[256];
    size_t size = sizeof endpoint;
    zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &size);
    // The whole 256-byte buffer is written, so the parent can read a fixed size.
    if (write(ready[1], endpoint, sizeof endpoint) != sizeof endpoint) std::_Exit(3);
    z_stream in{};
    inflateInit(&in);
    std::vector<unsigned char> buffer(4096), body(4096);
    Report report{0, 0, 0, 0};
    // Each message must inflate to exactly 100 bytes. A receive error or any other result ends the
    // loop early with received below count, which the parent reports as a failure.
    while (report.received < count) {
      int n = zmq_recv(pull, buffer.data(), buffer.size(), 0);
      if (n < 0) break;
      // The stream is reset for every message, so each message is a separate zlib stream, matching
      // the sender's deflateReset.
      inflateReset(&in);
      in.next_in = buffer.data();
      in.avail_in = static_cast<uInt>(n);
      in.next_out = body.data();
      in.avail_out = static_cast<uInt>(body.size());
      if (inflate(&in, Z_FINISH) != Z_STREAM_END || body.size() - in.avail_out != 100) break;
      ++report.received;
    }
    // The end time is taken right after the last message, before teardown.
    report.end = bench::Now();
    report.peakKb = bench::PeakKb();
    inflateEnd(&in);
    zmq_close(pull);
    zmq_ctx_term(context);
    report.cpu = bench::CpuSeconds();
    if (write(pipeFd[1], &report, sizeof report) != sizeof report) std::_Exit(3);
    std::_Exit(0);
  }
  char endpoint[256];
  if (read(ready[0], endpoint, sizeof endpoint) != sizeof endpoint) return 1;
  void* context = zmq_ctx_new();
  void* push = zmq_socket(context, ZMQ_PUSH);
  zmq_connect(push, endpoint);
  z_stream out{};
  deflateInit(&out, level);
  std::vector<unsigned char> packed(4096);
  // CLOCK_MONOTONIC is shared by both processes, so the rate runs from this point to the
  // receiver's end time.
  double start = bench::Now();
  for (int i = 0; i < count; ++i) {
    std::string body = bench::SmallBody(i);
    deflateReset(&out);
    out.next_in = reinterpret_cast<unsigned char*>(body.data());
    out.avail_in = static_cast<uInt>(body.size());
    out.next_out = packed.data();
    out.avail_out = static_cast<uInt>(packed.size());
    deflate(&out, Z_FINISH);
    // Only the compressed bytes are sent, packed.size() - avail_out of them.
    zmq_send(push, packed.data(), packed.size() - out.avail_out, 0);
  }
  bench::ReportSendLoop(start);
  Report report{};
  // This read blocks until the child has received everything or has stopped early.
  if (read(pipeFd[0], &report, sizeof report) != sizeof report || report.received != count) {
    std::fprintf(stderr, "zmq_bench: receiver failed\n");
    return 1;
  }
  long senderKb = bench::PeakKb();
  int status = 0;
  waitpid(child, &status, 0);
  deflateEnd(&out);
  zmq_close(push);
  zmq_ctx_term(context);
  // The sender CPU is this process's own total, which includes its compression and its ZeroMQ
  // sending.
  std::printf("%.0f %ld %ld %.3f %.3f\n", count / (report.end - start), senderKb, report.peakKb,
              bench::CpuSeconds(), report.cpu);
  return 0;
}
