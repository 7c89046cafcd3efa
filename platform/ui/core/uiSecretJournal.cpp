/*
 * Follows each key with changes under way: counts of sent and given-up changes, whether a given-up
 * change may have been made, and the secret last reported. Sent, GivenUp, Answered and Unanswered
 * update these as requests go out and answers come in. TakeUndo hands out the write-back once the
 * key is idle, and ForgetIfSettled drops a key and wipes its copy once nothing is pending.
 */
#include "uiSecretJournal.h"

namespace quorvel::ui {

TSecretJournal::~TSecretJournal() {
  for (auto& [key, state] : keys_) Wipe(state.reported);
}

void TSecretJournal::Wipe(std::optional<TSecret>& secret) {
  // A held value's characters are overwritten before it is dropped; a known "none" has nothing to
  // overwrite.
  if (secret && *secret) (*secret)->fill(QChar(0));
  secret.reset();
}

std::optional<TSecretJournal::TSecret> TSecretJournal::Reported(const QString& key) const {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second.reported;
}

void TSecretJournal::Sent(const QString& key, const std::optional<TSecret>& previous) {
  TKey& state = keys_[key];
  ++state.underWay;
  // Only the first known previous value is kept; a later Sent leaves a value already reported
  // untouched.
  if (!state.reported) state.reported = previous;
}

void TSecretJournal::GivenUp(const QString& key) {
  const auto it = keys_.find(key);
  // A key the journal does not follow has nothing sent, so giving it up changes nothing.
  if (it != keys_.end()) ++it->second.givenUpOpen;
}

void TSecretJournal::Answered(const QString& key, TChange change, bool late, bool made,
                              const QString& written) {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return;
  TKey& state = it->second;
  --state.underWay;
  // A late answer closes one of the given-up changes.
  if (late) --state.givenUpOpen;
  switch (change) {
    case TChange::Write:
      if (!made) break;
      if (late) {
        // The store now holds a value the user was told was not saved; TakeUndo will offer to put
        // `reported` back.
        state.madeBehind = true;
      } else {
        // Made in time and reported: it is what the store is to hold, also over anything given up
        // before it (that was carried out first).
        Wipe(state.reported);
        state.reported = TSecret(written);
        state.madeBehind = false;
      }
      break;
    case TChange::Remove:
      if (!made) break;
      Wipe(state.reported);
      // A known "none", so a later undo removes the secret instead of writing one back.
      state.reported = TSecret();
      state.madeBehind = false;
      break;
    case TChange::Undo:
      state.undoing = false;
      // A failed undo leaves madeBehind set, so TakeUndo offers it again.
      if (made) state.madeBehind = false;
      break;
  }
  ForgetIfSettled(key);
}

void TSecretJournal::Unanswered(const QString& key, TChange change, bool late) {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return;
  TKey& state = it->second;
  --state.underWay;
  if (late) --state.givenUpOpen;
  switch (change) {
    case TChange::Write:
      // With no answer the write may have been made, late or not, so it is treated as made behind
      // the user's back.
      state.madeBehind = true;
      break;
    case TChange::Remove:
      break;
    case TChange::Undo:
      state.undoing = false;  // tried again before the next read
      break;
  }
  ForgetIfSettled(key);
}

bool TSecretJournal::Settled(const QString& key) const {
  const auto it = keys_.find(key);
  return it == keys_.end() || (it->second.givenUpOpen == 0 && !it->second.madeBehind);
}

std::optional<TSecretJournal::TSecret> TSecretJournal::TakeUndo(const QString& key) {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  TKey& state = it->second;
  // No undo while another change is under way, since the store runs requests in order and the undo
  // would act on what they leave; nor while the value to put back is unknown. With reported
  // holding a known "none", the result is TSecret(): remove.
  if (!state.madeBehind || state.undoing || state.underWay != 0 || !state.reported) return std::nullopt;
  state.undoing = true;
  // Counted as under way so the key is not forgotten before the undo's answer arrives.
  ++state.underWay;
  return *state.reported;
}

void TSecretJournal::ForgetIfSettled(const QString& key) {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return;
  const TKey& state = it->second;
  // Anything still sent, given up or made behind keeps the key and its reported value.
  if (state.underWay != 0 || state.givenUpOpen != 0 || state.madeBehind) return;
  Wipe(it->second.reported);
  keys_.erase(it);
}

}  // namespace quorvel::ui
