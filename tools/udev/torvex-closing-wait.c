/* SPDX-License-Identifier: MIT */
/* torvex-closing-wait DEVNODE: sets the serial port's closing wait to none, so
 * that closing the SAT's tty never waits for output the device has not taken
 * (the kernel's default holds a close up to 30 s).  The packaged udev rule runs
 * it, as root, when the SAT's tty appears; a POS running as an ordinary user may
 * not change it (EPERM).  Exit status 0 when set (or already none), 1 when the
 * port cannot be opened or refuses the setting, 2 for wrong arguments. */
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int fail(const char* what, const char* node) {
    fprintf(stderr, "torvex-closing-wait: %s %s: %s\n", what, node, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    struct serial_struct settings;
    int fd, status = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: torvex-closing-wait DEVNODE\n");
        return 2;
    }
    fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("cannot open", argv[1]);
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0) {
        status = fail("no serial settings on", argv[1]);
    } else if (settings.closing_wait != ASYNC_CLOSING_WAIT_NONE) {
        settings.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        if (ioctl(fd, TIOCSSERIAL, &settings) != 0) status = fail("closing wait not set on", argv[1]);
    }
    close(fd);
    return status;
}
