// SPDX-License-Identifier: AGPL-3.0-or-later
// What every stage of the voice lanes' per-target code shares: masks, and the scoped helper that
// holds a stage's lanes in registers for a run of samples. Include it after hwy/highway.h, inside a
// translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_LANES_INL_H_
#undef SURLA_ENGINE_LANES_INL_H_
#else
#define SURLA_ENGINE_LANES_INL_H_
#endif

#include <type_traits>
#include <utility>

#include <hwy/highway.h>

#include "engine/voice/Lanes.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** A mask over doubles as the mask over floats of the same lanes. */
template <class D> HWY_INLINE hn::Mask<hn::Rebind<float, D>> floatMask (D d, hn::Mask<D> m)
{
    const hn::Rebind<float, D> df;
    return hn::Ne (hn::DemoteTo (df, hn::IfThenElseZero (m, hn::Set (d, 1.0))), hn::Zero (df));
}

/** Stores v into the lanes in `chosen` and leaves the other lanes' memory as it was. */
template <class D, class M> HWY_INLINE void storeChosen (D d, M chosen, hn::Vec<D> v, hn::TFromD<D>* p)
{
    hn::Store (hn::IfThenElse (chosen, v, hn::Load (d, p)), d, p);
}

/** The lanes a run of samples renders: lane0 ... lane0 + Lanes (D) - 1, and those of them that
    take part (`chosen`), whose state is stored back when the run ends. D is a tag of doubles.
*/
template <class D> struct LaneChunk
{
    LaneChunk (D d, size_t firstLane, hn::Mask<D> chosenLanes)
        : lane0 (firstLane)
        , chosen (chosenLanes)
        , chosenF (floatMask (d, chosenLanes))
    {
    }

    /** The chosen lanes as a mask over lanes of type T. */
    template <class T> HWY_INLINE auto chosenFor() const
    {
        if constexpr (std::is_same_v<T, float>)
            return chosenF;
        else
            return hn::RebindMask (hn::Rebind<T, D>(), chosen);
    }

    size_t lane0;
    hn::Mask<D> chosen;
    hn::Mask<hn::Rebind<float, D>> chosenF;
};

/** Loads each field a stage lists into its register. */
template <class D> struct LoadFields
{
    template <class V, class T> HWY_INLINE void held (V& v, const Lanes<T>& memory) const
    {
        v = hn::Load (hn::Rebind<T, D>(), memory.data() + lane0);
    }

    template <class V, class T> HWY_INLINE void input (V& v, const Lanes<T>& memory) const
    {
        held (v, memory);
    }

    size_t lane0;
};

/** Stores each held field of a stage into the chosen lanes; inputs stay as they are. */
template <class D> struct StoreFields
{
    template <class V, class T> HWY_INLINE void held (const V& v, Lanes<T>& memory) const
    {
        storeChosen (hn::Rebind<T, D>(), chunk.template chosenFor<T>(), v, memory.data() + chunk.lane0);
    }

    template <class V, class T> HWY_INLINE void input (const V&, const Lanes<T>&) const {}

    const LaneChunk<D>& chunk;
};

/** A stage's lanes of one chunk, held in registers for a run of samples. Made, it loads every field
    the stage names in its fields(); store() at the end of the run writes the held ones (the state
    the stage moves on, as opposed to its inputs) back into the chunk's chosen lanes. So each field
    of a stage is named once. The stage says which tag of doubles it runs on (Tag) and the class
    whose lanes it holds (State). Its constructor gets Held's further arguments, after the chunk
    and the state if it takes those first.

    The store is a call and not a destructor's work, and Held has no destructor: the compiler keeps
    an object with a destructor of its own in memory, and the run would lose its registers (on
    AVX-512 the render then spilled half again as much).
*/
template <class Stage> class Held : public Stage
{
public:
    using D = typename Stage::Tag;
    using State = typename Stage::State;

    template <class... Args>
    HWY_INLINE Held (const LaneChunk<D>& c, State& s, Args&&... args)
        : Held (std::is_constructible<Stage, const LaneChunk<D>&, State&, Args&&...> {}, c, s,
                std::forward<Args> (args)...)
    {
        const LoadFields<D> load { chunk.lane0 };
        Stage::fields (load, state);
    }

    Held (const Held&) = delete;
    Held& operator= (const Held&) = delete;

    /** Writes the held fields back into the chosen lanes. */
    HWY_INLINE void store()
    {
        const StoreFields<D> store { chunk };
        Stage::fields (store, state);
    }

private:
    template <class... Args>
    HWY_INLINE Held (std::true_type, const LaneChunk<D>& c, State& s, Args&&... args)
        : Stage (c, s, std::forward<Args> (args)...)
        , chunk (c)
        , state (s)
    {
    }

    template <class... Args>
    HWY_INLINE Held (std::false_type, const LaneChunk<D>& c, State& s, Args&&... args)
        : Stage (std::forward<Args> (args)...)
        , chunk (c)
        , state (s)
    {
    }

    const LaneChunk<D>& chunk;
    State& state;
};

/** Stores each held stage at the end of a run. */
template <class... Stages> HWY_INLINE void storeAll (Stages&... stages)
{
    (stages.store(), ...);
}

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
