#pragma once
// News of the sound server's microphones: a connection of its own ("tamboro-micw") subscribed to
// the server's source and server events. A source that is added, or a change of the server's
// defaults (the default source among them), is told as `ArrivalNews::MayHaveCome`; other changes
// of a source (its volume, whether it runs) are not news. A server that goes away ends the watch
// with `ArrivalNews::WatchEnded`, once.
//
// Threads: the handler runs on the connection's loop thread and must not block. Destroying the
// watch never waits on the server (pulse_connection.h).
//
// Fails, by `deadline`, with the server's error text ("Connection refused" with no server), or
// with "the sound server did not answer".

#include <memory>

#include "platform/linux/audio/pulse_connection.h"
#include "util/arrival_watch.h"
#include "util/result.h"

namespace tamboro {

Result<std::unique_ptr<ArrivalWatch>> watch_pulse_sources(
    ArrivalHandler on_news, PulseConnection::Clock::time_point deadline);

}  // namespace tamboro
