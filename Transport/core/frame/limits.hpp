#pragma once
// Bounds on everything a peer controls.
#include <cstddef>
#include <cstdint>

namespace transport {

// Largest payload a frame header may announce, and a sender may build.
inline constexpr std::uint64_t MaxFrameBytes = 2147483647;
// A frame's body buffer starts at most this big and grows as bytes arrive.
inline constexpr std::size_t FrameInitialBytes = 64u << 10;

// Payload text.
inline constexpr std::size_t MaxTimeLine = 64;
inline constexpr std::size_t MaxNumberLine = 64;
inline constexpr std::size_t MaxNameLine = 4096;
// A received name longer than this (its last component) is not kept.
inline constexpr std::size_t MaxNameBytes = 255;
inline constexpr std::uint64_t MaxFileCount = 100000;
// The text buffer of TRGetMessage holds 4 MiB with its terminating zero.
inline constexpr std::size_t RecordCapacity = 4194303;
// Room kept in a record for the fixed fields and the peer address.
inline constexpr std::size_t RecordFixedReserve = 128;
inline constexpr std::uint64_t MaxBodyBytes = RecordCapacity - RecordFixedReserve;
// The body of a technical frame (a CheckPort text takes about 100 bytes).
inline constexpr std::uint64_t MaxTechnicalBodyBytes = 64u << 10;
// A conforming sender never sends more of one file.
inline constexpr std::uint64_t MaxFileBytes = 1073741824;
// Kept free in the temporary directory beyond the files of a message.
inline constexpr std::uint64_t FreeSpaceReserve = 64ull << 20;
// Inflated bytes after the last file that a receiver reads before giving up.
inline constexpr std::uint64_t MaxTrailingBytes = 64u << 10;

// Output queued on one connection (frames and the replies waiting to be
// encoded) beyond which the connection stops reading until half has gone.
inline constexpr std::size_t MaxQueuedOutputBytes = std::size_t{64} << 20;

// A frame whose bytes stop coming for this long is ended (TRANSPORT_STALL_SECONDS).
inline constexpr unsigned DefaultStallSeconds = 120;

// Block size for file contents.
inline constexpr std::size_t CopyBlockBytes = 1u << 20;

}  // namespace transport
