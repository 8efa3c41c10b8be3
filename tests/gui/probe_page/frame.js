"use strict";
// A frame inside the launcher's page: the shell's interface is not given to
// it, and a message it sends on the channel directly is refused.
const tell = (text) => window.parent.postMessage(text, "*");
if (window.__LAUNCHER_SHELL__ !== undefined) {
  tell("the frame got the shell interface");
} else {
  window.webkit.messageHandlers.launcher
    .postMessage(JSON.stringify({ kind: "invoke", command: "probe_report", args: {} }))
    .then((reply) => tell(reply), (error) => tell("error: " + error));
}
