// Runs a program as if every file it makes executable lay on a drive that
// takes no modes (FAT, exFAT or NTFS mounted for everyone, or a FUSE driver
// that answers ENOSYS): the kernel answers each such mode change with ERRNO.
//
//   mode_refusal_runner ERRNO PROGRAM [ARGUMENT...]
//
// Only a change that grants an execute bit is refused, so that the
// program's own data (which lives on the player's home drive) is written as
// usual. The refusal comes from a seccomp filter that the program inherits
// through exec. Exit 2 on bad arguments, 3 when the filter cannot be set, 4
// on a machine whose system calls it does not know, else the program's own.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;
#endif

// The low half of a system call's argument (both machines above are
// little-endian).
constexpr std::uint32_t argument_offset(const std::size_t index) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + index * sizeof(std::uint64_t));
}

sock_filter statement(const std::uint16_t code, const std::uint32_t value) {
  return sock_filter{code, 0, 0, value};
}

sock_filter jump(const std::uint16_t code, const std::uint32_t value, const std::uint8_t if_true,
                 const std::uint8_t if_false) {
  return sock_filter{code, if_true, if_false, value};
}

// A mode-changing call, by number, and which of its arguments is the mode.
struct ModeCall {
  long number;
  std::size_t mode_argument;
};

std::vector<ModeCall> mode_calls() {
  std::vector<ModeCall> calls{{SYS_fchmod, 1}, {SYS_fchmodat, 2}};
#if defined(SYS_chmod)
  calls.push_back({SYS_chmod, 1});
#endif
  return calls;
}

// For each call: when it is this one, look at its mode; a mode with an
// execute bit is refused with `error`, anything else goes through.
std::vector<sock_filter> refusing_filter(const int error) {
  const std::vector<ModeCall> calls = mode_calls();
  std::vector<sock_filter> program{
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const ModeCall& call : calls) {
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    program.push_back(
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 3));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument_offset(call.mode_argument)));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, 0111, 0, 1));
    program.push_back(
        statement(BPF_RET | BPF_K,
                  SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
  }
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: mode_refusal_runner ERRNO PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (kArchitecture == 0) {
    std::fputs("mode_refusal_runner: unknown machine\n", stderr);
    return 4;
  }
  const int error = std::stoi(argv[1]);
  std::vector<sock_filter> filter = refusing_filter(error);
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("mode_refusal_runner");
    return 3;
  }
  ::execv(argv[2], argv + 2);
  std::perror("mode_refusal_runner");
  return 3;
}
