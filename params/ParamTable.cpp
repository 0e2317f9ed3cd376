// SPDX-License-Identifier: AGPL-3.0-or-later
#include "params/ParamTable.h"

#include <cstring>

namespace SurlaParam
{
// Copies the constant rows into one vector on first use; find() returns pointers into that copy,
// so subtracting its data() gives an index.
const std::vector<Info>& table()
{
    static const std::vector<Info> all (std::begin (rows), std::end (rows));
    return all;
}

const Info* find (const char* id)
{
    for (const auto& row : table())
        if (std::strcmp (row.id, id) == 0)
            return &row;

    return nullptr;
}
} // namespace SurlaParam
