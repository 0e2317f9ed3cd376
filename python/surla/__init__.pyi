# SPDX-License-Identifier: AGPL-3.0-or-later
"""Surla from Python: the instrument's own engine, to play, explore and render."""

import os
from typing import Iterable, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _surla
from ._surla import MAX_RENDER_SECONDS as MAX_RENDER_SECONDS
from ._surla import TAIL_SILENCE_DB as TAIL_SILENCE_DB
from ._surla import TAIL_WINDOW_SECONDS as TAIL_WINDOW_SECONDS
from ._surla import __version__ as __version__
from ._surla import patch_names as patch_names

DEFAULT_TAIL_LIMIT: float

# What render plays: a MIDI file, or a sequence of note tuples (note, velocity, start, duration),
# timed messages (seconds, bytes or mido.Message), or mido messages timed by their .time.
NoteTuple = Tuple[int, int, float, float]
TimedMessage = Tuple[float, Union[bytes, bytearray, Sequence[int], object]]
Events = Union[str, os.PathLike[str], object, Iterable[Union[NoteTuple, TimedMessage, object]]]

class Parameter:
    id: str
    name: str
    unit: str
    minimum: float
    maximum: float
    default: float
    value: float
    @property
    def text(self) -> str: ...
    def text_for(self, value: float) -> str: ...
    def parse(self, text: str) -> float: ...

class Synth(_surla.Synth):
    def parameter(self, id: str) -> Parameter: ...
    def parameters(self) -> list[Parameter]: ...
    def render(
        self, events: Events = (), seconds: float | None = None, *, tail: bool | float | None = None
    ) -> npt.NDArray[np.float32]: ...
