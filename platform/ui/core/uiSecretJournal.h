// The secret store keeps the program's word: a change of a password that the program gave up on
// (no answer in time, or the user stopped waiting) and reported as not made never stays in force
// behind the user's back.
//
// A store carries out its requests one after another in the order they were sent (QtKeychain
// queues its jobs), so their answers come in that order, and each request acts on what the earlier
// ones left. A given-up change may still be carried out: the user unlocks the store at its prompt
// later, or a store that its connection stopped waiting for (a message-bus timeout) goes on. The
// journal follows every key with a change under way:
//  * a write is sent only once the store's secret before it is known (read just before, or
//    reported by a change made since), so that it can always be put back;
//  * a given-up write whose late answer says it was made, or that the store never answered, with no
//    later change made after it, is undone once the key has nothing under way: the value the
//    program last reported is written back, or the secret removed when there was none;
//  * while that is unsettled, a read of the key is not trusted: no run uses a password that the
//    user was told was not saved. An undo that fails is tried again before the next read.
// A removal is not undone: the program removes a secret only where it is no longer wanted.
#pragma once

#include <QString>
#include <map>
#include <optional>

namespace quorvel::ui {

class TSecretJournal {
 public:
  // A secret as the store holds it: none, or its value.
  using TSecret = std::optional<QString>;
  enum class TChange { Write, Remove, Undo };

  ~TSecretJournal();

  // What the program last reported for a key with a change under way or unsettled; no value when
  // the journal does not follow the key or does not know it.
  std::optional<TSecret> Reported(const QString& key) const;
  // A change of the key is sent to the store; `previous`: the store's secret read just before.
  void Sent(const QString& key, const std::optional<TSecret>& previous = std::nullopt);
  // The program gave a change up before its answer came.
  void GivenUp(const QString& key);
  // The answer of a change came; `late` when it had been given up; `made` when the store made it
  // (`written`: the secret of a write).
  void Answered(const QString& key, TChange change, bool late, bool made, const QString& written = {});
  // The store did not answer a change (its connection stopped waiting): it may have been made.
  void Unanswered(const QString& key, TChange change, bool late);
  // Nothing given up is unsettled: the store holds what the program last reported for the key.
  bool Settled(const QString& key) const;
  // The undo that is due now, marked as sent: the secret to write back, or none to remove it. None
  // is due while the secret to put back is not known: nothing is removed that cannot be put back.
  std::optional<TSecret> TakeUndo(const QString& key);

 private:
  struct TKey {
    int underWay = 0;         // changes sent and not answered
    int givenUpOpen = 0;      // of those, the ones given up
    bool madeBehind = false;  // a change not reported may have been made: the store may hold it
    bool undoing = false;
    std::optional<TSecret> reported;  // what the program last reported; no value: not known
  };
  // Forgets a key whose changes are all answered and settled.
  void ForgetIfSettled(const QString& key);
  static void Wipe(std::optional<TSecret>& secret);

  std::map<QString, TKey> keys_;
};

}  // namespace quorvel::ui
