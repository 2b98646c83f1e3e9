// Name lines of random lengths (up to a few times the longest line a
// receiver reads), made of bytes from the input, in a payload with file
// contents after them, decoded in pieces against a small memory budget:
// every file named is one component of at most 255 bytes straight inside
// TempDir, with no ";" in its path; the file list has one entry per file;
// and once the decoder is gone it holds no memory, no descriptor and no
// hidden file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/gzip_writer.hpp"
#include "codec/payload_decoder.hpp"
#include "files/held_files.hpp"
#include "frame/partial_frames.hpp"
#include "fuzz_support.hpp"

namespace {

std::string NameLine(std::minstd_rand& random, std::string_view bytes, std::size_t& at) {
  const std::size_t length = random() % 4 == 0 ? random() % 6000 : random() % 300;
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    char c = bytes.empty() ? 'n' : bytes[at++ % bytes.size()];
    if (c == '\n') c = '/';
    name += c;
  }
  if (random() % 2 == 0) return name + "\n";
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '&') quoted += '&';
    quoted += c;
  }
  return quoted + "\"\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint32_t seed = 0;
  std::memcpy(&seed, data, sizeof seed);
  std::minstd_rand random(seed);
  const unsigned count = data[4];
  const bool cut = (data[5] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 6, size - 6);

  std::string text = "20221208T124813\n1\nb\n" + std::to_string(count) + "\n";
  std::string contents;
  std::size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    text += NameLine(random, bytes, at);
    const std::size_t fileSize = random() % 16;
    text += std::to_string(fileSize) + "\n";
    contents.append(fileSize, static_cast<char>('a' + i % 26));
  }
  transport::GzipWriter writer(1);
  writer.Write(text);
  writer.Write(contents);
  writer.Finish();
  std::string payload = writer.TakeOutput();
  if (cut && !payload.empty()) payload.resize(random() % payload.size());

  const std::string& dir = fuzz::Dir();
  transport::PartialFrames memory;
  memory.SetBound(1 + random() % (1u << 20));
  {
    transport::PayloadDecoder decoder(transport::FileSink::Disk, &memory);
    for (std::size_t offset = 0; offset < payload.size();) {
      const std::size_t n = std::min<std::size_t>(payload.size() - offset, 1 + random() % 8192);
      decoder.Feed(payload.data() + offset, n);
      offset += n;
      // Alone, a decoder never waits for memory.
      if (decoder.Blocked()) __builtin_trap();
    }
    try {
      const auto message = decoder.Finish();
      if (message) {
        if (message->Files().size() != count) __builtin_trap();
        for (const std::string& path : message->Files()) {
          if (path.empty()) continue;
          const std::string name = path.substr(dir.size() + 1);
          if (path.compare(0, dir.size() + 1, dir + "/") != 0 || name.find('/') != std::string::npos ||
              name.size() > 255 || path.find(';') != std::string::npos) {
            __builtin_trap();
          }
        }
        (void)message->ToText();
      }
    } catch (const std::exception&) {
    }
  }
  if (memory.Used() != 0 || transport::HeldFileDescriptors().Held() != 0) __builtin_trap();
  // Only the named files are left; they are removed here.
  fuzz::Empty(dir);
  return 0;
}
