# SPDX-License-Identifier: AGPL-3.0-or-later
"""Surla from Python: the instrument's own engine, to play, explore and render."""

import os
from typing import Iterable, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _surla
from ._surla import MAX_BLOCK_SIZE as MAX_BLOCK_SIZE
from ._surla import MAX_RENDER_SECONDS as MAX_RENDER_SECONDS
from ._surla import MAX_SAMPLE_RATE as MAX_SAMPLE_RATE
from ._surla import MIN_BLOCK_SIZE as MIN_BLOCK_SIZE
from ._surla import MIN_SAMPLE_RATE as MIN_SAMPLE_RATE
from ._surla import TAIL_SILENCE_DB as TAIL_SILENCE_DB
from ._surla import TAIL_WINDOW_SECONDS as TAIL_WINDOW_SECONDS
from ._surla import __version__ as __version__
from ._surla import from_normalised as from_normalised
from ._surla import patch_names as patch_names
from ._surla import to_normalised as to_normalised

DEFAULT_TAIL_LIMIT: float
MAX_BATCH_BYTES: int

# What render plays: a MIDI file, or a sequence of note tuples (note, velocity, start, duration),
# timed messages (seconds, bytes or mido.Message), or mido messages timed by their .time.
NoteTuple = Tuple[int, int, float, float]
TimedMessage = Tuple[float, Union[bytes, bytearray, Sequence[int], object]]
Events = Union[str, os.PathLike[str], object, Iterable[Union[NoteTuple, TimedMessage, object]]]

# A patch of a batch: a saved state, plain values by identifier; or a row of an (N, P) array.
Patches = Union[npt.ArrayLike, Sequence[Union[bytes, bytearray, Mapping[str, float]]]]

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

class ParameterSpec(NamedTuple):
    id: str
    name: str
    unit: str
    minimum: float
    maximum: float
    default: float
    default_normalised: float
    scale: str
    @property
    def mapping(self) -> str: ...

class Synth(_surla.Synth):
    def parameter(self, id: str) -> Parameter: ...
    def parameters(self) -> list[Parameter]: ...
    def render(
        self, events: Events = (), seconds: float | None = None, *, tail: bool | float | None = None
    ) -> npt.NDArray[np.float32]: ...

def param_space() -> Tuple[ParameterSpec, ...]: ...
def render_batch(
    patches: Patches,
    events: Events,
    seconds: float,
    *,
    sample_rate: int = 48000,
    block_size: int = 512,
    seed: int = 1,
    threads: Optional[int] = None,
    per_patch_events: Optional[Sequence[Events]] = None,
    exact: bool = False,
    max_bytes: float = ...,
) -> npt.NDArray[np.float32]: ...
