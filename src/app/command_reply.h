#pragma once
// A command's answer, which may depend on a write still to come: a command that changed what is
// kept on disk answers only once the writer has written it, and with the write's error when that
// failed. Waiting for the write is bounded: after `kSaveWaitLimit` the answer says the change is
// not saved yet (it is in effect all the same, and written when the disk answers).

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <utility>

#include "util/file_store.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

inline constexpr std::chrono::milliseconds kSaveWaitLimit{3000};

struct CommandReply {
  // What is saved, as the error texts name it ("settings", "the slap count").
  struct PendingWrite {
    StoreWrite write;
    std::string what;
  };

  template <class Answer>
  requires std::convertible_to<Answer, Result<Json>> CommandReply(Answer&& answer)
      : answer(std::forward<Answer>(answer)) {}
  CommandReply(Result<Json> answer, PendingWrite written)
      : answer(std::move(answer)), written(std::move(written)) {}

  Result<Json> answer;
  std::optional<PendingWrite> written;  // the answer stands once this write has succeeded
};

// The answer as it stands once the write has ended: `answer`, or the write's error.
inline Result<Json> answer_after_write(const CommandReply& reply, const Result<void>& written) {
  if (!reply.answer || !reply.written || written) return reply.answer;
  return fail("Failed to save " + reply.written->what + ": " + written.error());
}

// The answer for a write that has not ended within kSaveWaitLimit.
inline Result<Json> answer_when_not_written(const CommandReply& reply) {
  return fail("Failed to save " + reply.written->what +
              ": the disk has not finished the write after " +
              std::to_string(kSaveWaitLimit.count() / 1000) +
              " s; the change is in effect and will be written when the disk answers");
}

// Waits (within the bound) for the write the answer depends on: for callers on a thread of their
// own that want the final answer at once.
inline Result<Json> wait_for_answer(const CommandReply& reply) {
  if (!reply.written || !reply.answer) return reply.answer;
  const auto written = reply.written->write.wait_for(kSaveWaitLimit);
  if (!written) return answer_when_not_written(reply);
  return answer_after_write(reply, *written);
}

}  // namespace tamboro
