"use strict";
// Checks the shell's script interface from inside the real web view and
// reports each finding through the command channel.
const shell = window.__LAUNCHER_SHELL__;
const report = (check, value) => shell.invoke("probe_report", { check, value: String(value) });

window.addEventListener("message", (event) => {
  report("frame", event.data);
});

let expected = 1;
let inOrder = true;
const states = [];
Promise.all([
  shell.listen("probe:tick", (payload) => {
    if (payload.n !== expected) inOrder = false;
    expected += 1;
    if (payload.n === 500) report("events", inOrder ? "in order" : "out of order");
  }),
  // The probe steers the page to addresses and then asks whether it is still here.
  shell.listen("probe:navigate", (payload) => {
    if (payload.how === "frame-link") {
      const frame = document.querySelector("iframe").contentDocument;
      const link = frame.createElement("a");
      link.href = payload.url;
      link.target = "_top";
      frame.body.append(link);
      link.click();
    } else {
      location.href = payload.url;
    }
  }),
  shell.listen("probe:ping", (payload) => report("alive", payload.name)),
  shell.listen("probe:state", (payload) => states.push(payload.n)),
]).then(() => shell.invoke("probe_states", { count: 500 }))
  // What had arrived when the reply came: the last state alone.
  .then(() => report("states", states.join(" ")))
  .then(() => shell.invoke("probe_start", { count: 500 }))
  .then((value) => report("reply", JSON.stringify(value)))
  .then(() => shell.invoke("probe_fail", {}))
  .catch((error) => report("rejection", typeof error + ": " + error))
  .then(() => shell.invoke("no_such_command", {}))
  .catch((error) => report("unknown", error));
