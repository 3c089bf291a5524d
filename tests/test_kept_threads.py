"""The compiled core keeps the threads it shares its work out on: a process forked after they started
works on threads of its own, with the same results."""
import subprocess
import sys
import textwrap


# A forked child that found its parent's threads (or a lock one of them held) would wait for ever: the
# child gives up after a minute, and the parent exits with the child's status (3: other results or no
# threads of its own; 4: the parent's own results changed).
_FORKED = textwrap.dedent("""
    import os, signal, sys
    import numpy as np
    from vorq import _core
    sizes = np.full(4000, 5000, dtype=np.int64)
    statistics = np.linspace(0.002, 0.05, len(sizes))
    parent = _core.ks_two_sided_sf(sizes, statistics, 4)
    child = os.fork()
    if child == 0:
        signal.alarm(60)
        same = np.array_equal(_core.ks_two_sided_sf(sizes, statistics, 4), parent)
        # Linux lists a process's threads: the child's call started threads of the child's own.
        threaded = not os.path.isdir("/proc/self/task") or len(os.listdir("/proc/self/task")) > 1
        os._exit(0 if same and threaded else 3)
    _, status = os.waitpid(child, 0)
    again = np.array_equal(_core.ks_two_sided_sf(sizes, statistics, 4), parent)
    sys.exit(os.waitstatus_to_exitcode(status) if again else 4)
""")


def test_a_forked_process_shares_its_work_out_as_its_parent_did():
    done = subprocess.run([sys.executable, "-c", _FORKED], capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, (done.returncode, done.stderr)



# A Ctrl-C during a long threaded call is Python's to handle once the call returns: the kept threads block
# every signal, so it never lands on one of them. The child reports 0 once KeyboardInterrupt reached it
# after the call; 5 if it never came, 6 if a kept thread could take SIGINT.
_INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, time
    import numpy as np
    from vorq import _core
    # A process started from the background of a shell script inherits Ctrl-C ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sizes = np.full(40000, 5000, dtype=np.int64)
    statistics = np.linspace(0.002, 0.05, len(sizes))
    _core.ks_two_sided_sf(sizes[:100], statistics[:100], 4)
    def blocks_sigint(task):
        with open("/proc/self/task/%s/status" % task) as status:
            mask = next(line for line in status if line.startswith("SigBlk:")).split()[1]
        return int(mask, 16) & 2 != 0
    kept = [task for task in os.listdir("/proc/self/task") if int(task) != os.getpid()]
    if not kept or not all(blocks_sigint(task) for task in kept):
        sys.exit(6)
    try:
        print("calling", flush=True)
        _core.ks_two_sided_sf(sizes, statistics, 4)
        time.sleep(30)
        sys.exit(5)
    except KeyboardInterrupt:
        sys.exit(0)
""")


def test_ctrl_c_in_a_threaded_call_reaches_python_once_the_call_returns():
    import os
    import signal
    import time

    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    child = subprocess.Popen([sys.executable, "-c", _INTERRUPTED], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=environment)
    try:
        line = child.stdout.readline()
        if line == "calling\n":
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
        assert child.wait(timeout=120) == 0, (line, child.stderr.read())
    finally:
        child.kill()
        child.wait()
