// Process-wide settings of the device test programs.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// The device threads keep running while a test process exits; the thread
// sanitizer's default pause at exit would only add a second to every test.
extern "C" const char *__tsan_default_options() { return "atexit_sleep_ms=0"; }

namespace {
// Device threads ask for real-time FIFO priority. On a shared test machine a
// faulty test must not let them take whole cores, so device test processes
// give up the capability that grants it; the threads then run at normal
// priority, as they do for any unprivileged user.
const int dropped = [] {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2]{};
    if (syscall(SYS_capget, &h, d) != 0) return 0;
    d[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return (int)(syscall(SYS_capset, &h, d) == 0);
}();
}  // namespace
