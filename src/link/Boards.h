#pragma once
// The boards the program knows, one row each: the board-type reply's name, the ports shown and
// the words of a calibration table. The dispatcher, the windows and the simulated fixture all
// read this table; a new board is one row here.

#include <string_view>

#include "LinkTypes.h"

struct BoardInfo {
    TFixtureType type;
    std::string_view name; // the name a board-type reply begins with; empty: no board known
    int ports;             // ports shown, and words of each port-data packet
    int calWords;          // words of a calibration table
};

inline constexpr BoardInfo Boards[] = {
    // With no board known yet, four ports are shown but a calibration table is read as six words.
    {ftyNONE, "", 4, 6},
    {ftyTallowenCell, "Tallowen Combo", 4, 4},
    {ftyTallowenRack, "Tallowen Rack", 6, 6},
};

constexpr const BoardInfo& BoardOf(TFixtureType type)
{
    for (const BoardInfo& board : Boards) {
        if (board.type == type)
            return board;
    }
    return Boards[0];
}

// The board whose name the text begins with (case-sensitive), so a longer name still matches;
// ftyNONE for any other text.
constexpr TFixtureType BoardNamed(std::string_view text)
{
    for (const BoardInfo& board : Boards) {
        if (!board.name.empty() && text.substr(0, board.name.size()) == board.name)
            return board.type;
    }
    return ftyNONE;
}
