/*
 * Runs the launcher on the GTK backend and passes every command-line argument as a string.
 */
#include <string>
#include <vector>

#include "app/run.hpp"
#include "shell/gtk/gtk_backend.hpp"

int main(int argc, char** argv) {
  launcher::shell::GtkBackend backend;
  launcher::run({.arguments = std::vector<std::string>(argv, argv + argc), .backend = &backend});
  return 0;
}
