# SPDX-License-Identifier: MIT
"""The library on a real USB stack, run inside tests/usb-vm (as root).

    scenario.py SOURCE_DIR BUILD_DIR [RESULTS_FILE]

torvex-gadget makes the SAT's gadget on the dummy controller, torvex-sim serves
the tty the kit reports, and libtorvex.so (loaded here, as a POS loads it) finds
the kernel's /dev/ttyACM* by its USB identity and serial number.  Every call is
timed and checked against its bound (generously: the machine may be emulated).
Then an unplug during a call, the replug, the kit's down with the simulator
running and after, and closing a port whose output the device never took, by a
process that may not set the closing wait (nobody) and by one that may (root),
and another process's call on the port while that close still waits.

    scenario.py --calls BUILD_DIR N [LINGER_S]
                       (the child that plays an unprivileged POS; it stays
                       LINGER_S seconds after its calls, with the library loaded)
"""
import ctypes
import glob
import json
import os
import shutil
import subprocess
import sys
import threading
import time

SERIAL = "900004019"
CODE = b"12345678"
CONSULT_BOUND = 2 * 2 + 2  # seconds: twice ConsultarSAT's 2 s limit, plus 2 s
SLACK = 6                  # for an emulated machine; still far below a 30 s closing wait


def load(build):
    lib = ctypes.CDLL(os.path.join(build, "libtorvex.so"))
    for name in ("ConsultarSAT", "EnviarDadosVenda", "ExtrairLogs"):
        getattr(lib, name).restype = ctypes.c_void_p
    lib.ConsultarSAT.argtypes = [ctypes.c_int]
    lib.EnviarDadosVenda.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    lib.ExtrairLogs.argtypes = [ctypes.c_int, ctypes.c_char_p]
    return lib


def text(address):
    return ctypes.string_at(address).decode("cp1252") if address else ""


def timed(call, *args):
    start = time.monotonic()
    response = text(call(*args))
    return response, time.monotonic() - start


def child_calls(build, count, linger=0):
    """An unprivileged POS: count ConsultarSAT calls back to back, as JSON lines."""
    os.chdir("/tmp")
    lib = load(build)
    for session in range(count):
        response, seconds = timed(lib.ConsultarSAT, 700 + session)
        # The library prints to standard output too (what discovery found).
        print("call " + json.dumps({"response": response[:80], "seconds": round(seconds, 3)}), flush=True)
    time.sleep(linger)


class Scenario:
    def __init__(self, source, build, results):
        self.source, self.build, self.results = source, build, results
        self.gadget = os.path.join(source, "tools", "gadget", "torvex-gadget")
        self.failures = 0
        self.lines = []
        self.sim = None

    # -- reporting
    def say(self, line):
        print("usb-test: " + line, flush=True)
        self.lines.append(line)

    def check(self, what, ok, detail=""):
        self.say(("ok: " if ok else "FAILED: ") + what + (": " + detail if detail else ""))
        if not ok:
            self.failures += 1

    def check_call(self, what, response, seconds, expect, bound):
        self.check(f"{what} in {seconds * 1000:.0f} ms (bound {bound} s)",
                   expect in response and seconds <= bound + SLACK, response[:70])

    # -- the board's side
    def run(self, *args, timeout=20):
        start = time.monotonic()
        done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
        return done.returncode, (done.stdout + done.stderr).strip(), time.monotonic() - start

    def tty(self):
        with open("/run/torvex-gadget/env") as env:
            return env.read().strip().split("=", 1)[1]

    def start_sim(self, *extra):
        self.stop_sim()
        self.sim = subprocess.Popen([os.path.join(self.build, "torvex-sim"), "--port", self.tty(),
                                     "--serial", SERIAL, "--activated", *extra],
                                    stdout=subprocess.PIPE, text=True)
        ready = self.sim.stdout.readline()
        self.check("torvex-sim ready on " + self.tty(), ready.startswith("ready "), ready.strip())

    def stop_sim(self):
        if self.sim is not None:
            self.sim.terminate()
            self.sim.wait(timeout=10)
            self.sim = None

    def udc_file(self):
        return "/sys/kernel/config/usb_gadget/torvex/UDC"

    def host_ttys(self):
        return sorted(glob.glob("/dev/ttyACM*"))

    def wait_for(self, condition, seconds=15):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(0.05)
        return False

    def plug(self, on):
        with open(self.udc_file(), "w") as udc:
            udc.write(("dummy_udc.0" if on else "") + "\n")
        # The host's side follows: its port goes, or a new one comes (and is ready
        # once its USB device has its serial number in sysfs).
        if on:
            self.wait_for(lambda: self.host_ttys() and glob.glob("/sys/bus/usb/devices/1-1/serial"))
        else:
            self.wait_for(lambda: not self.host_ttys())

    # -- the steps
    def refusals(self):
        """up refuses a misspelled controller, and one another gadget holds, by name."""
        status, out, seconds = self.run(self.gadget, "up", "--udc", "dumy_udc.0", "--udc-wait", "1")
        self.check(f"up with a misspelled controller refused in {seconds:.2f} s",
                   status == 1 and "no USB device controller named 'dumy_udc.0'" in out, out)
        other = "/sys/kernel/config/usb_gadget/other"
        os.makedirs(other + "/configs/c.1")
        os.makedirs(other + "/functions/acm.other")
        os.symlink(other + "/functions/acm.other", other + "/configs/c.1/acm.other")
        with open(other + "/UDC", "w") as udc:
            udc.write("dummy_udc.0\n")
        status, out, seconds = self.run(self.gadget, "up")
        self.check(f"up with the controller held by another gadget refused in {seconds:.2f} s",
                   status == 1 and f"in use by the gadget {other}" in out, out)
        with open(other + "/UDC", "w") as udc:
            udc.write("\n")
        os.remove(other + "/configs/c.1/acm.other")
        for folder in ("configs/c.1", "functions/acm.other", ""):
            os.rmdir(os.path.join(other, folder))
        self.wait_for(lambda: not self.host_ttys())

    def up(self):
        status, out, seconds = self.run(self.gadget, "up", "--serial", SERIAL)
        self.check(f"torvex-gadget up on the real configfs in {seconds:.2f} s", status == 0, out)
        self.check("the host's cdc-acm port appears", self.wait_for(lambda: self.host_ttys()),
                   " ".join(self.host_ttys()))
        with open("/sys/kernel/config/usb_gadget/torvex/functions/acm.usb0/port_num") as f:
            port_num = f.read().strip()
        self.check("the env file names the function's tty", self.tty() == "/dev/ttyGS" + port_num,
                   self.tty())
        self.start_sim()

    def calls(self, lib):
        response, seconds = timed(lib.ConsultarSAT, 101)
        self.check_call("ConsultarSAT, the port found by discovery", response, seconds, "|08000|",
                        CONSULT_BOUND)
        self.say(f"figure: one ConsultarSAT through the real stack: {seconds * 1000:.0f} ms")
        with open(os.path.join(self.source, "examples", "venda.xml"), "rb") as f:
            sale = f.read()
        response, seconds = timed(lib.EnviarDadosVenda, 102, CODE, sale)
        self.check_call("EnviarDadosVenda with its CF-e", response, seconds, "|06000|", 30)
        response, seconds = timed(lib.ExtrairLogs, 103, CODE)
        self.check_call("ExtrairLogs", response, seconds, "|15000|", 30)

    def unplug_during_call(self, lib):
        self.start_sim("--fault", "silent")
        result = {}

        with open(os.path.join(self.source, "examples", "venda.xml"), "rb") as f:
            sale_xml = f.read()

        def sale():
            result["response"], result["seconds"] = timed(lib.EnviarDadosVenda, 104, CODE, sale_xml)
            result["ended"] = time.monotonic()
        worker = threading.Thread(target=sale)
        worker.start()
        time.sleep(1.5)
        self.check("the sale still waits for the silent device", worker.is_alive())
        unplugged = time.monotonic()
        self.plug(False)
        worker.join(timeout=60)
        ended = result.get("ended", time.monotonic())
        self.check(f"a call during an unplug ends {ended - unplugged:.2f} s after it",
                   not worker.is_alive() and ended - unplugged < 5, result.get("response", "")[:70])
        self.say(f"figure: unplug to return: {(ended - unplugged) * 1000:.0f} ms")
        self.plug(True)
        self.start_sim()
        response, seconds = timed(lib.ConsultarSAT, 105)
        self.check_call("after the replug (" + " ".join(self.host_ttys()) + ") the same SAT answers",
                        response, seconds, "|08000|", CONSULT_BOUND)

    def stalled_port(self, holder=False, helper=False):
        """A request the device never takes: the simulator stopped (the gadget's tty
        closed, so the host's output stays queued), a fresh plug (closing wait 30 s).
        With holder, a program holds the gadget's tty and never reads it."""
        self.stop_sim()
        self.plug(False)
        self.plug(True)
        reader = None
        if holder:
            reader = subprocess.Popen(["sleep", "120"], stdin=open(self.tty(), "r+b", buffering=0))
        port = self.host_ttys()[0]
        os.chmod(port, 0o666)
        if helper:
            status, out, _ = self.run(os.path.join(self.build, "torvex-closing-wait"), port)
            self.check("torvex-closing-wait (the udev rule's helper) sets none", status == 0, out)
        return reader

    def pos(self, calls, as_nobody=True, linger=0):
        """A POS process of its own.  Nobody may not read a tree under /root: that
        POS runs from a copy of this script and of the library it may read."""
        script, build = os.path.abspath(__file__), self.build
        if as_nobody:
            build = "/tmp/torvex-pos"
            os.makedirs(build, exist_ok=True)
            os.chmod(build, 0o755)
            for name in glob.glob(os.path.join(self.build, "libtorvex.so*")) + [script]:
                shutil.copy(name, build, follow_symlinks=True)
            script = os.path.join(build, os.path.basename(script))
        command = [sys.executable, script, "--calls", build, str(calls), str(linger)]
        if as_nobody:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        return subprocess.Popen(command, stdout=subprocess.PIPE, text=True)

    @staticmethod
    def stop_reader(reader):
        if reader is not None:
            reader.kill()
            reader.wait()

    @staticmethod
    def next_call(pos):
        for line in pos.stdout:
            if line.startswith("call "):
                return json.loads(line[5:])
        return None

    def closing(self, who, as_nobody, helper=False, holder=False):
        reader = self.stalled_port(holder, helper)
        pos = self.pos(2, as_nobody)
        said = pos.stdout.read()
        pos.wait(timeout=60)
        calls = [json.loads(line[5:]) for line in said.splitlines() if line.startswith("call ")]
        if len(calls) != 2:
            self.check(f"{who}: the POS process", False, f"status {pos.returncode}, said {said!r}")
            self.stop_reader(reader)
            return
        first, second = calls
        self.check_call(f"{who}: a request never taken times out, the close does not wait",
                        first["response"], first["seconds"], "", CONSULT_BOUND)
        self.check_call(f"{who}: the next call right after", second["response"], second["seconds"],
                        "", CONSULT_BOUND)
        self.say(f"figure: {who}: time-out call {first['seconds'] * 1000:.0f} ms, "
                 f"next call {second['seconds'] * 1000:.0f} ms ({second['response'][:40]})")
        self.stop_reader(reader)
        # The device side opens its tty again: it takes the queued request, the
        # close that waited for it ends, and the port is the library's again.
        self.start_sim()
        response, seconds = timed(self.lib.ConsultarSAT, 106)
        self.check_call(f"{who}: the device back, the port answers again", response, seconds,
                        "|08000|", CONSULT_BOUND)

    def two_processes(self):
        """Process A's call times out on the stalled port; A lives on, its close of
        the port still waiting for the device on a thread of A's own.  Process B's
        call opens the port meanwhile: the kernel holds that open until A's close
        ends, so B's open is given up and the call ends within its bound."""
        who = "unprivileged POS B while A's close still waits"
        self.stalled_port()
        a = self.pos(1, linger=60)
        first = self.next_call(a)
        b = self.pos(1)
        second = self.next_call(b)
        b.stdout.read()
        b.wait(timeout=60)
        a.kill()
        a.wait(timeout=60)
        if first is None or second is None:
            self.check(f"{who}: the POS processes", False, f"A {first}, B {second}")
            return
        self.check_call(f"{who}: A's call times out", first["response"], first["seconds"], "",
                        CONSULT_BOUND)
        self.check_call(f"{who}: B's call", second["response"], second["seconds"], "",
                        CONSULT_BOUND)
        self.say(f"figure: {who}: A's call {first['seconds'] * 1000:.0f} ms, "
                 f"B's call {second['seconds'] * 1000:.0f} ms ({second['response'][:40]})")
        self.start_sim()
        response, seconds = timed(self.lib.ConsultarSAT, 107)
        self.check_call(f"{who}: the device back, the port answers again", response, seconds,
                        "|08000|", CONSULT_BOUND)

    def sim_holds_tty(self):
        fds = glob.glob(f"/proc/{self.sim.pid}/fd/*")
        return any(os.path.realpath(fd) == self.tty() for fd in fds)

    def down(self):
        held = self.wait_for(self.sim_holds_tty, 5)
        self.check("the simulator holds the gadget's tty", held, f"simulator status {self.sim.poll()}")
        status, out, seconds = self.run(self.gadget, "down")
        self.check(f"torvex-gadget down while the simulator runs: refused in {seconds:.2f} s",
                   status == 1 and "held by" in out, out)
        self.stop_sim()
        status, out, seconds = self.run(self.gadget, "down")
        self.check(f"torvex-gadget down after it stopped, in {seconds:.2f} s",
                   status == 0 and not os.path.exists("/sys/kernel/config/usb_gadget/torvex"), out)

    def main(self):
        os.chdir("/tmp")
        self.refusals()
        self.up()
        self.lib = load(self.build)
        self.calls(self.lib)
        self.unplug_during_call(self.lib)
        self.closing("unprivileged POS (closing wait 30 s)", as_nobody=True)
        self.closing("unprivileged POS, a device side that never reads", as_nobody=True, holder=True)
        self.closing("unprivileged POS after the udev helper", as_nobody=True, helper=True)
        self.closing("POS as root (the library sets none)", as_nobody=False)
        self.two_processes()
        self.down()
        self.say(f"{self.failures} failed")
        if self.results:
            with open(self.results, "w") as f:
                f.write("\n".join(self.lines) + "\n")
        return 1 if self.failures else 0


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--calls":
        child_calls(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]) if len(sys.argv) == 5 else 0)
        sys.exit(0)
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sys.exit(Scenario(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "").main())
