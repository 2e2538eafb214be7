"""The one way the tests' Python programs wait for something: a condition polled until it holds."""

import time


def wait_until(condition, timeout, interval=0.1):
    """Calls condition() every `interval` seconds until it returns something true, and returns
    that; after `timeout` seconds (None: no limit) returns the last, false, result. The condition
    is always tried at least once."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        result = condition()
        if result or (deadline is not None and time.monotonic() >= deadline):
            return result
        time.sleep(interval)
