"""Series-level stand-ins over a live document, and series look-ups in an inspect report.

`Stand(doc, overrides)` delegates every read to the real UNO objects and wraps what comes back,
remembering for each object the member that produced it (its origin): the data series are the
elements of a `getDataSeries()` result, so their origin is "getDataSeries". `overrides` maps
(origin, member) to a function of the real object that gives the member's value instead (or
raises), which lets one property of every data series fail while the rest of the walk reads the
real document.
"""


def _is_uno(value):
    return type(value).__name__ in ("pyuno", "PyUNO_callable")


def _unwrap(value):
    return value._target if isinstance(value, Stand) else value


class Stand:
    def __init__(self, target, overrides, origin="doc"):
        self._target = target
        self._overrides = overrides
        self._origin = origin

    def _wrap(self, value, origin):
        if isinstance(value, tuple):
            return tuple(self._wrap(v, origin) for v in value)
        if _is_uno(value) and not callable(value):
            return Stand(value, self._overrides, origin)
        return value

    def __getattr__(self, name):
        override = self._overrides.get((self._origin, name))
        if override is not None:
            return override(self._target)
        value = getattr(self._target, name)
        if callable(value) and _is_uno(value):
            def call(*args):
                return self._wrap(value(*map(_unwrap, args)), name)
            return call
        return self._wrap(value, name)

    def __str__(self):
        return str(self._target)

    __repr__ = __str__


def raises(error):
    """An override whose read fails with error."""
    def read(_target):
        raise error
    return read


def method(fn):
    """An override giving a method: fn(real_object, *args) is what the call returns."""
    def read(target):
        return lambda *args: fn(target, *args)
    return read


def only_series(chart, position):
    """The one series_info at position of a chart record."""
    return chart["series"][position]


def keys_after(record, first):
    """The record's keys from `first` on, in order."""
    keys = list(record)
    return keys[keys.index(first):]
