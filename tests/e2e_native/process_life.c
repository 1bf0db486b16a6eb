/* SPDX-License-Identifier: MIT */
/* What a host process does to the threads inside libtorvex.so, in C as a POS
 * written in C does it:
 *
 *   process_life LIBRARY cancel   pthread_cancel of a thread waiting inside
 *                                 ConsultarSAT: the thread ends, the process
 *                                 lives on, the lock and the port are free
 *   process_life LIBRARY cancel-discovered
 *                                 pthread_cancel, at many moments, of a thread
 *                                 calling ConsultarSAT in a loop on a port found
 *                                 by discovery (a fake sysfs): the checks of the
 *                                 port's identity before each call let it through
 *   process_life LIBRARY exit     exit() while another thread waits inside
 *                                 ConsultarSAT: the process ends with status 0
 *   process_life LIBRARY fork     children forked after the parent drew a
 *                                 session number each draw their own sequence
 *
 * The SAT is a pseudo-terminal that never answers, linked as COM5 in a folder of
 * its own (TORVEX_DEV_DIR), so a call waits there for its whole time limit.  Each
 * case runs in a child process; exit status 0 when it behaved. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

typedef int(AbreSerialSATFn)(int, int, int, int, int);
typedef char*(ConsultarSATFn)(int);
typedef int(GeraNumeroSessaoFn)(void);

static AbreSerialSATFn* abre_serial;
static ConsultarSATFn* consultar;
static GeraNumeroSessaoFn* gera_numero;
static char slave_path[64];
static atomic_int g_inside;

static int fail(const char* what) {
    fprintf(stderr, "process_life: %s\n", what);
    return 1;
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

/* A pseudo-terminal whose other side is held and never read: the silent SAT. */
static int make_silent_port(const char* dir) {
    char link_path[512];
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    snprintf(slave_path, sizeof slave_path, "%s", ptsname(master));
    snprintf(link_path, sizeof link_path, "%s/COM5", dir);
    if (symlink(slave_path, link_path) != 0) return -1;
    setenv("TORVEX_DEV_DIR", dir, 1);
    return master;
}

static int load(const char* library, int select_com5) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(dlerror());
    abre_serial = (AbreSerialSATFn*)dlsym(handle, "AbreSerialSAT");
    consultar = (ConsultarSATFn*)dlsym(handle, "ConsultarSAT");
    gera_numero = (GeraNumeroSessaoFn*)dlsym(handle, "GeraNumeroSessao");
    if (!abre_serial || !consultar || !gera_numero) return fail("an export is missing");
    if (select_com5) abre_serial(5, 0, 0, 0, 0);
    return 0;
}

static void* consult_on_the_silent_port(void* unused) {
    (void)unused;
    atomic_store(&g_inside, 1);
    consultar(1);
    return NULL;
}

/* Waits until the thread is inside the call, then a little more: the call is
 * then waiting for the reply. */
static int start_call(pthread_t* thread) {
    int i;
    atomic_store(&g_inside, 0);
    if (pthread_create(thread, NULL, consult_on_the_silent_port, NULL) != 0) return fail("pthread_create");
    for (i = 0; i < 200 && !atomic_load(&g_inside); ++i) sleep_ms(10);
    sleep_ms(300);
    return 0;
}

static int cancel_case(void) {
    pthread_t thread;
    void* result = NULL;
    int fd;
    if (start_call(&thread) != 0) return 1;
    if (pthread_cancel(thread) != 0) return fail("pthread_cancel");
    if (pthread_join(thread, &result) != 0) return fail("pthread_join");
    if (result != PTHREAD_CANCELED) return fail("the thread was not cancelled");
    /* The lock was left: this call would wait for ever otherwise (alarm). */
    gera_numero();
    /* The port was closed: its lock is free for another program. */
    fd = open(slave_path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("the port is still held");
    close(fd);
    return 0;
}

static void* consult_in_a_loop(void* unused) {
    (void)unused;
    for (;;) {
        atomic_store(&g_inside, 1);
        consultar(1);
    }
    return NULL;
}

/* The SAT's ttyACM0 in the fake sysfs leads nowhere, so each call goes through
 * the identity check, the port's failed open and the search for the same serial
 * number, and ends at once: cancellations at random moments land in all three. */
static int cancel_discovered_case(const char* dir) {
    char command[1024];
    int round;
    snprintf(command, sizeof command, "bash '%s' '%s' SAT-CANCEL '%s/gone' >/dev/null",
             TORVEX_FAKE_SYSFS_SCRIPT, dir, dir);
    if (system(command) != 0) return fail("fake_sysfs.sh");
    snprintf(command, sizeof command, "%s/sys", dir);
    setenv("TORVEX_SYSFS_ROOT", command, 1);
    srand((unsigned)time(NULL));
    for (round = 0; round < 200; ++round) {
        pthread_t thread;
        void* result = NULL;
        int i;
        atomic_store(&g_inside, 0);
        if (pthread_create(&thread, NULL, consult_in_a_loop, NULL) != 0) return fail("pthread_create");
        for (i = 0; i < 200 && !atomic_load(&g_inside); ++i) sleep_ms(1);
        usleep((useconds_t)(rand() % 3000));
        if (pthread_cancel(thread) != 0) return fail("pthread_cancel");
        if (pthread_join(thread, &result) != 0) return fail("pthread_join");
        if (result != PTHREAD_CANCELED) return fail("the thread was not cancelled");
    }
    gera_numero(); /* the lock was left each time */
    return 0;
}

/* Runs after the library's own exit handlers (registered before the load): the
 * thread inside the call goes on meanwhile, as it would in a host whose exit
 * takes its time. */
static void linger_at_exit(void) { sleep_ms(700); }

static int exit_case(void) {
    pthread_t thread;
    if (start_call(&thread) != 0) return 1;
    exit(0);
}

static int draw_five(char* out, size_t size) {
    int i, n = 0;
    for (i = 0; i < 5; ++i) n += snprintf(out + n, size - (size_t)n, "%d ", gera_numero());
    return n;
}

static int fork_case(void) {
    enum { kChildren = 3 };
    char sequences[kChildren + 1][128];
    int i, j;
    gera_numero(); /* the parent's thread is seeded before the forks */
    for (i = 0; i < kChildren; ++i) {
        int channel[2];
        pid_t child;
        ssize_t got;
        if (pipe(channel) != 0) return fail("pipe");
        child = fork();
        if (child == 0) {
            char mine[128];
            int n = draw_five(mine, sizeof mine);
            if (write(channel[1], mine, (size_t)n) != n) _exit(1);
            _exit(0);
        }
        close(channel[1]);
        got = read(channel[0], sequences[i], sizeof sequences[i] - 1);
        sequences[i][got > 0 ? got : 0] = '\0';
        close(channel[0]);
        waitpid(child, NULL, 0);
    }
    draw_five(sequences[kChildren], sizeof sequences[kChildren]);
    for (i = 0; i <= kChildren; ++i)
        for (j = i + 1; j <= kChildren; ++j)
            if (strcmp(sequences[i], sequences[j]) == 0) {
                fprintf(stderr, "process_life: two processes drew %s\n", sequences[i]);
                return 1;
            }
    return 0;
}

static int run_case(const char* library, const char* name, const char* dir) {
    const int discovered = strcmp(name, "cancel-discovered") == 0;
    if (strcmp(name, "exit") == 0) atexit(linger_at_exit);
    if (discovered) return load(library, 0) != 0 ? 1 : cancel_discovered_case(dir);
    if (load(library, 1) != 0) return 1;
    if (strcmp(name, "cancel") == 0) return cancel_case();
    if (strcmp(name, "exit") == 0) return exit_case();
    if (strcmp(name, "fork") == 0) return fork_case();
    return fail("unknown case");
}

int main(int argc, char** argv) {
    char dir[] = "/tmp/torvex-process-life.XXXXXX";
    int master, status = 0;
    pid_t child;
    if (argc != 3) return fail("usage: process_life LIBRARY cancel|cancel-discovered|exit|fork");
    if (!mkdtemp(dir)) return fail("mkdtemp");
    master = make_silent_port(dir);
    if (master < 0) return fail("no pseudo-terminal");
    child = fork();
    if (child == 0) {
        alarm(60); /* a lock left held would hang the case */
        _exit(run_case(argv[1], argv[2], dir));
    }
    waitpid(child, &status, 0);
    {
        char link_path[512];
        snprintf(link_path, sizeof link_path, "rm -rf '%s'", dir);
        if (system(link_path) != 0) return fail("rm -rf");
    }
    close(master);
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "process_life %s: killed by signal %d\n", argv[2], WTERMSIG(status));
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "process_life %s: exit status %d\n", argv[2], WEXITSTATUS(status));
        return 1;
    }
    printf("process_life %s: ok\n", argv[2]);
    return 0;
}
