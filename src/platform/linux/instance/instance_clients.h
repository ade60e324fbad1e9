#pragma once
// The running copy's side of the instance socket: one poll loop that serves every connected
// client at once, so that no client, however slow or silent, holds up the others.
//
// Each client has 2 s to send its request line (at most kMaxLineBytes) and 2 s to take the reply;
// a request handed to later work must begin within 4 s and is given up when its client goes
// first. At most 8 clients are served at once; later ones wait in the listen backlog. Peers of
// another user are closed without a word, and logged at most once a minute.
//
// Threads: runs on the server thread until `stop` is closed. `wake` is an eventfd that the owner
// and finished later requests write to; those keep it open for as long as they may write.

#include <memory>

#include "platform/linux/instance/instance_protocol.h"
#include "util/unique_fd.h"
#include "util/worker.h"

namespace tamboro {

// The server thread takes no commands: its channel only tells it when the owner is gone.
struct StopServing {};

void serve_instance_clients(Receiver<StopServing>& stop, int listener,
                            const std::shared_ptr<const UniqueFd>& wake,
                            const InstanceHandlers& handlers);

}  // namespace tamboro
