"""What a script writes to its standard output after its main code has returned (threads, exit handlers,
streams left for the end to flush, children still at work) reaches the caller as under /usr/bin/python3 -:
after the result text, in the order written, each word once. Each script runs under both, and the words the
host writes must stand in the runner's output in the same order, each as often."""
import re

import pytest

from test_runner_as_host import _sides

# The line prefix of a print into the result, wherever it stands in a line.
PREFIX = re.compile(r"\[ *\d+ \] ")

LOG_TO_STDOUT = ("import logging, sys\n"
                 "logging.basicConfig(stream=sys.stdout, level=logging.INFO, format='%(message)s')\n")
# The thread's print is under way when the main code returns: its first word is written, its second is being
# made, and the main code waits for exactly that.
SLOW_PRINT = ("import threading, time\n"
              "making = threading.Event()\n"
              "class Slow:\n"
              "    def __str__(self):\n"
              "        making.set()\n"
              "        time.sleep(0.3)\n"
              "        return 'slowtext'\n"
              "threading.Thread(target=lambda: print('start', Slow())).start()\n"
              "making.wait()\n")

# id -> script; all but the first of the last two have output still to come when their main code returns.
CASES = {
    # The worker waits until the main code has returned: the interpreter's end marks the main thread stopped
    # before it joins the others, under the host and in the runner alike, so the moment does not hang on time.
    "worker-thread-logs-after-the-main-code": (
        LOG_TO_STDOUT + "import threading, time\n"
        "def work():\n    while threading.main_thread().is_alive():\n        time.sleep(0.01)\n"
        "    time.sleep(0.3)\n    logging.info('worker done')\n"
        "threading.Thread(target=work).start()\nprint('main done')\n"),
    "exit-handler-logs-to-stdout": (
        LOG_TO_STDOUT + "import atexit\natexit.register(lambda: logging.info('logged at exit'))\n"),
    "exit-handler-writes-to-the-stream-it-kept": (
        "import atexit, sys\nout = sys.stdout\natexit.register(lambda: out.write('bye from atexit\\n'))\n"),
    "wrapper-of-the-buffer-left-unflushed": (
        "import io, sys\nkept = io.TextIOWrapper(sys.stdout.buffer)\nkept.write('wrapped left for the end\\n')\n"
        "print('main done')\n"),
    "file-on-a-duplicate-descriptor-left-unflushed": (
        "import os, sys\nkept = open(os.dup(sys.stdout.fileno()), 'w')\nkept.write('duplicate left for the end\\n')\n"
        "print('main done')\n"),
    "child-given-stdout-still-writing": (
        "import subprocess, sys\n"
        "subprocess.Popen(['sh', '-c', 'sleep 0.5; echo from the child'], stdout=sys.stdout)\nprint('main done')\n"),
    # The host joins the child at its end; it prints once the parent's exit handlers have begun.
    "forked-process-not-joined": (
        "import atexit, multiprocessing\nctx = multiprocessing.get_context('fork')\nended = ctx.Event()\n"
        "def late():\n    ended.wait()\n    print('from the forked child', flush=True)\n"
        "ctx.Process(target=late).start()\natexit.register(ended.set)\nprint('main done')\n"),
    # A fork that outlives the parent (it waits for its end) reaches the end of the script by itself: its own
    # print comes, the parent's result does not come again.
    "fork-running-to-the-end-after-the-parent": (
        "import os, time\nparent = os.getpid()\nprint('once')\nchild = os.fork() == 0\nif child:\n"
        "    while os.getppid() == parent:\n        time.sleep(0.01)\n    time.sleep(0.3)\n"
        "print('end', 'child' if child else 'parent')\n"),
    "print-under-way-when-the-main-code-returns": SLOW_PRINT,
    # Nothing late, and an exit handler's own print, which finds standard output restored: exactly as ever.
    "all-output-in-the-main-code": "print('first')\nprint('second')\n",
    "exit-handlers-fresh-print": "import atexit\natexit.register(lambda: print('bye'))\nprint('main done')\n",
}
EXACT = {
    "all-output-in-the-main-code": b"[  2 ]  first\n[  3 ]  second\n\n",
    "exit-handlers-fresh-print": b"[  4 ]  main done\n\nbye\n",
}


def _words(stdout):
    return PREFIX.sub(" ", stdout.decode("utf-8")).split()


def _in_order(words, within):
    """Whether words stand in within in this order, others between them allowed."""
    rest = iter(within)
    return all(word in rest for word in words)


@pytest.mark.parametrize("case", list(CASES))
def test_output_after_the_main_code_is_written_as_the_host_writes_it(runner_bin, tmp_path, case):
    (host, _), (ours, _) = _sides(runner_bin, tmp_path, CASES[case])
    assert (host.returncode, host.stderr) == (0, b"")
    assert (ours.returncode, ours.stderr) == (0, b""), ours.stderr
    theirs, mine = _words(host.stdout), _words(ours.stdout)
    assert theirs, "the host printed nothing"
    assert _in_order(theirs, mine), (host.stdout, ours.stdout)
    assert {w: mine.count(w) for w in theirs} == {w: theirs.count(w) for w in theirs}, (host.stdout, ours.stdout)
    if case in EXACT:
        assert ours.stdout == EXACT[case]
    if case == "print-under-way-when-the-main-code-returns":
        # The print whole on one line, not cut in two by the result's end.
        assert b"start slowtext" in ours.stdout, ours.stdout
