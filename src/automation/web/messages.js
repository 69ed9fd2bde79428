// The library's own texts in English: its message packs write themselves into
// Blockly.Msg as they load, so the page loads the English pack, keeps its
// table here and loads the Chinese pack over it (a text the Chinese pack lacks
// stays in English there).
'use strict';

const BLOCKLY_MSG_EN = Object.assign({}, Blockly.Msg);
