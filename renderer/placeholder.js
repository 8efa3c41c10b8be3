"use strict";
const shell = window.__LAUNCHER_SHELL__;
document.getElementById("close").addEventListener("click", () => {
  shell.invoke("launcher_close", {});
});
shell.listen("launcher:update", (snapshot) => {
  document.getElementById("status").textContent = snapshot.status;
}).then(() => shell.invoke("launcher_get_state", {}))
  .then((snapshot) => { document.getElementById("status").textContent = snapshot.status; })
  .catch((error) => { document.getElementById("status").textContent = String(error); });
