"""Every channel of a regular grid at once: a polyphase filter bank and an FFT.

docs/channelizer.md gives the prototype design, the channel order and the
float32 order of operations.
"""
from __future__ import annotations

import numpy as np
import numpy.typing as npt

from . import _native

__all__ = ["Channelizer", "channelizer_taps"]


def channelizer_taps(n_channels: int, oversample: int = 1, stopband_db: float = 70.0) -> npt.NDArray[np.float32]:
    """The prototype low-pass of ``Channelizer(fs, n_channels, oversample=...,
    stopband_db=...)``: float32, P * n_channels taps (P taps per branch), DC
    gain 1, at the input rate (its edges scale with fs / n_channels).

    Example
    -------
    >>> h = channelizer_taps(64, stopband_db=70.0)
    >>> h.dtype, len(h) % 64
    (dtype('float32'), 0)
    """
    return _native.channelizer_taps(n_channels, oversample, float(stopband_db))


class Channelizer:
    """A polyphase filter bank: complex64 at ``fs`` in, every channel of the
    grid out, as a 2-D complex64 array (``n_channels`` rows x frames).

    Channel k (row k) is centred at k * fs / n_channels; rows above
    n_channels / 2 are the negative frequencies (k - n_channels) * fs /
    n_channels, the FFT's own order (``numpy.fft.fftfreq(n_channels, 1 / fs)``
    gives each row's centre). One frame comes out per n_channels / oversample
    input samples; a partial frame waits for the next call, so the
    concatenation of the outputs along axis 1 never depends on how the input
    was split.

    Parameters
    ----------
    fs : float
        Input sample rate, Hz (finite, > 0).
    n_channels : int
        Channels, a power of two from 2 to 4096; spacing ``fs / n_channels``.
    oversample : int
        1 (default): critically sampled, each channel at its spacing, flat to
        0.4 of a spacing either side of its centre (neighbours meet in the
        transition band); 2: each channel at twice its spacing and flat to half
        a spacing either side, so a signal on a channel edge comes out whole.
    stopband_db : float
        Prototype stopband attenuation, dB (20 to 140), including everything
        that aliases into a channel.

    Attributes: the parameters, ``spacing_hz`` (fs / n_channels), ``fs_out``
    (each channel's sample rate, oversample * spacing_hz), ``taps`` (the
    prototype, as ``channelizer_taps`` gives it).

    Example
    -------
    >>> import numpy as np
    >>> ch = Channelizer(1_600_000, 64, oversample=2)
    >>> ch.spacing_hz, ch.fs_out
    (25000.0, 50000.0)
    >>> n = np.arange(16_000)
    >>> x = np.exp(2j * np.pi * 75_000 / 1_600_000 * n).astype(np.complex64)  # channel 3's centre
    >>> y = ch.process(x)
    >>> y.shape, int(np.argmax(np.abs(y[:, -1])))
    ((64, 500), 3)
    """

    __slots__ = ("_native", "fs", "n_channels", "oversample", "stopband_db", "spacing_hz", "fs_out", "__weakref__")

    def __init__(self, fs: float, n_channels: int, oversample: int = 1, stopband_db: float = 70.0) -> None:
        self._native = _native.Channelizer(fs, n_channels, oversample, stopband_db)
        self.fs = float(fs)
        self.n_channels = int(self._native.n_channels())
        self.oversample = int(oversample)
        self.stopband_db = float(stopband_db)
        self.spacing_hz = self.fs / self.n_channels
        self.fs_out = self.oversample * self.spacing_hz

    @property
    def taps(self) -> npt.NDArray[np.float32]:
        """The prototype low-pass (a new float32 array)."""
        return channelizer_taps(self.n_channels, self.oversample, self.stopband_db)

    def process(self, iq: npt.NDArray[np.complex64]) -> npt.NDArray[np.complex64]:
        """complex64 samples in; the frames they complete out, shape (n_channels, frames)."""
        return self._native.process(iq)

    def __repr__(self) -> str:
        return (f"Channelizer(fs={self.fs!r}, n_channels={self.n_channels!r}, oversample={self.oversample!r}, "
                f"stopband_db={self.stopband_db!r})")
