/*
 * Decodes LZW data. A control code 256 is followed by a sub-code: 1 widens codes by one bit and 2
 * runs PartialClear. Any other code is expanded by walking parent links onto stack_, and its bytes
 * are written back in reverse. After that, a new code is taken from freeList_: the previous string
 * plus this string's first byte. Children counts let PartialClear keep codes that other codes
 * still hang from.
 */
#include "codecs/legacy/plmUnshrink.h"

namespace plm {

namespace {
// Widths past this cannot come from a valid stream; every code read at them is far above 8191.
constexpr unsigned kMaxWidth = 32;
}  // namespace

TUnshrink::TUnshrink(const TLegacyContext& context)
    : context_(context),
      in_(context),
      out_(context, kOutputBuffer),
      codes_(std::make_unique<TCode[]>(kCodes)),
      freeList_(std::make_unique<uint16_t[]>(kFreeSlots)),
      stack_(std::make_unique<uint16_t[]>(kCodes)) {
  // Codes 0 to 255 are roots that stand for their own byte; their Parent stays -1.
  for (int c = 0; c < 256; ++c) codes_[c].Char = static_cast<uint8_t>(c);
  // The free list starts as 257 to 8191 in order, so new codes are handed out in ascending order.
  for (int i = 0; i < kFreeSlots; ++i) freeList_[i] = static_cast<uint16_t>(kFirstFree + i);
}

int64_t TUnshrink::ReadCode() {
  if (context_.Cancelled()) return -1;
  return in_.TakeOrFail(width_);
}

TLegacyResult TUnshrink::Run() {
  const int64_t first = ReadCode();
  if (first < 0) return Finish(context_.Cancelled() ? TLegacyResult::Cancelled : TLegacyResult::BadBlock);
  out_.Put(static_cast<uint8_t>(first));
  previous_ = static_cast<int>(first);
  lastFirst_ = static_cast<uint8_t>(first);

  for (;;) {
    if (out_.Stopped()) break;
    const int64_t code = ReadCode();
    if (code < 0) break;
    if (code == kControl) {
      const int64_t sub = ReadCode();
      // At kMaxWidth, a further widening request is treated as a bad control code.
      if (sub == 1 && width_ < kMaxWidth) {
        ++width_;
      } else if (sub == 2) {
        PartialClear();
      } else {
        return Finish(context_.Cancelled() ? TLegacyResult::Cancelled : TLegacyResult::BadBlock);
      }
      continue;
    }
    if (code >= kCodes) return Finish(TLegacyResult::BadBlock);
    const TLegacyResult r = Expand(static_cast<int>(code));
    if (r != TLegacyResult::Ok) return Finish(r);
  }
  if (context_.Cancelled()) return Finish(TLegacyResult::Cancelled);
  return Finish(TLegacyResult::Ok);
}

TLegacyResult TUnshrink::Expand(int code) {
  const int current = code;
  int depth = 0;
  auto push = [&](uint8_t c) {
    if (depth == kCodes) return false;
    stack_[depth++] = c;
    return true;
  };
  // A still-free code can only be the one AddCode creates below. Its string is the previous string
  // plus that string's first byte, so that byte is pushed first and the walk continues from
  // previous_.
  if (code >= kFirstFree && codes_[code].Parent < 0) {
    // A code defined by this very step: the previous string and its own first character.
    push(lastFirst_);
    code = previous_;
  }
  while (code >= kFirstFree) {
    if (codes_[code].Parent < 0) return TLegacyResult::BadBlock;  // a chain through a free code
    if (!push(codes_[code].Char)) {
      out_.Flush();
      return TLegacyResult::StackOverflow;
    }
    code = codes_[code].Parent;
  }
  const uint8_t first = static_cast<uint8_t>(code);
  out_.Put(first);
  while (depth > 0) out_.Put(static_cast<uint8_t>(stack_[--depth]));
  AddCode(previous_, first);
  previous_ = current;
  lastFirst_ = first;
  return TLegacyResult::Ok;
}

void TUnshrink::AddCode(int parent, uint8_t c) {
  // Once the free list is used up, no more codes are added and the table stays as it is.
  if (nextFree_ >= kFreeSlots) return;
  const int code = freeList_[nextFree_++];
  codes_[code].Parent = parent;
  codes_[code].Char = c;
  ++codes_[parent].Children;
}

// Free codes have no children, so they are reset along with the leaves. Codes are collected in
// ascending order and returned from the top of the free list down, so the lowest freed code is
// handed out first. For example, leaves 300 and 400 put 400 at slot 7934 and 300 at slot 7933, and
// nextFree_ 7933 yields 300.
void TUnshrink::PartialClear() {
  int depth = 0;
  for (int c = kFirstFree; c < kCodes; ++c) {
    if (codes_[c].Children == 0) stack_[depth++] = static_cast<uint16_t>(c);
  }
  nextFree_ = kFreeSlots;
  while (depth > 0) {
    const int c = stack_[--depth];
    TCode& code = codes_[c];
    // Counts were taken before this pass, so a parent whose last child is freed here stays in use
    // until the next clear.
    if (code.Parent >= 0 && codes_[code.Parent].Children > 0) --codes_[code.Parent].Children;
    code = TCode{};
    freeList_[--nextFree_] = static_cast<uint16_t>(c);
  }
}

TLegacyResult TUnshrink::Finish(TLegacyResult result) {
  out_.Flush();
  // Error results pass through unchanged. Only Ok and Cancelled are re-derived from the output
  // state.
  if (result == TLegacyResult::Ok || result == TLegacyResult::Cancelled) {
    if (context_.Cancelled()) return TLegacyResult::Cancelled;
    if (out_.WriteFailed()) return TLegacyResult::WriteFailed;
    if (out_.Overflowed()) return TLegacyResult::DataError;
    if (out_.Written() < context_.UnpackedSize) return TLegacyResult::InputExhausted;
  }
  return result;
}

}  // namespace plm
