"""The failed checks of one browser check, collected so that one run
reports all of them."""


class checks:
    """Failed checks, in the order they failed."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition
