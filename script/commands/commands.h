#pragma once

// The command handlers of the interpreter's dispatch, by family. Each takes the object that runs
// the command, with pc behind the command byte (and the mask byte and escape code), and says how
// the slice goes on. The most frequent commands (set_byte, set_word, set_f, store_f, add, sub,
// mul, inc, dec, shl, sar, the tests, the jumps, goto, the saved pc and yield) run inline in the
// dispatch (script_interpreter.cpp). The multiplexers' handlers, and the declarations of their
// sub-commands' handlers, are generated from the command table.

#include "script/script_object.h"

// Calls and returns.
ScriptStep CmdCall(CScriptObject& o);
ScriptStep CmdReturn(CScriptObject& o);
ScriptStep CmdCallObject(CScriptObject& o);
ScriptStep CmdDropFrame(CScriptObject& o);
ScriptStep CmdSetReturnStack(CScriptObject& o);
ScriptStep CmdCallIfPressed(CScriptObject& o);
ScriptStep CmdCallIfReleased(CScriptObject& o);
ScriptStep CmdCallIfHeld(CScriptObject& o);

// Control flow.
ScriptStep CmdSwitchRange(CScriptObject& o);
ScriptStep CmdEnd(CScriptObject& o);
ScriptStep CmdGotoIfEq(CScriptObject& o);
ScriptStep CmdGotoIfNe(CScriptObject& o);
ScriptStep CmdSwitchMatch(CScriptObject& o);
ScriptStep CmdJump16(CScriptObject& o);
ScriptStep CmdExit(CScriptObject& o);
// Escape 0x80, 0x81, 0x82 and 0xED: their operands are read and nothing happens.
ScriptStep CmdReadOnly(CScriptObject& o, int code);
// Reserved sub-commands that read count o8 operands, or one string, and do nothing else.
ScriptStep CmdSkipOperands8(CScriptObject& o, int32_t count);
ScriptStep CmdSkipString(CScriptObject& o);

// Variables, comparisons and arithmetic.
ScriptStep CmdDiv(CScriptObject& o);
ScriptStep CmdOrBool(CScriptObject& o);
ScriptStep CmdNotBool(CScriptObject& o);
ScriptStep CmdAndBool(CScriptObject& o);
ScriptStep CmdSetLong(CScriptObject& o);
ScriptStep CmdIsqrt(CScriptObject& o);
ScriptStep CmdAnd(CScriptObject& o);
ScriptStep CmdOr(CScriptObject& o);
ScriptStep CmdShr(CScriptObject& o);
ScriptStep CmdAndNot(CScriptObject& o);
ScriptStep CmdAbs(CScriptObject& o);
ScriptStep CmdMod(CScriptObject& o);
ScriptStep CmdXor(CScriptObject& o);
ScriptStep CmdBtst(CScriptObject& o);
ScriptStep CmdBset(CScriptObject& o);
ScriptStep CmdVersion(CScriptObject& o);
// Escape 0xD0, 0xEB (F = 1) and 0xEC (F = 0).
ScriptStep CmdSetFConstant(CScriptObject& o, int32_t value);

// Object commands.
ScriptStep CmdSetOther(CScriptObject& o);
ScriptStep CmdNewPrio(CScriptObject& o);
ScriptStep CmdNew(CScriptObject& o);
ScriptStep CmdSetMargin(CScriptObject& o);
ScriptStep CmdGetColumn(CScriptObject& o);
ScriptStep CmdGetRow(CScriptObject& o);
ScriptStep CmdGetOther(CScriptObject& o);
ScriptStep CmdCenterInColumn(CScriptObject& o);
ScriptStep CmdCenterInRow(CScriptObject& o);
ScriptStep CmdAnimFrame(CScriptObject& o);
ScriptStep CmdSetAnimFrame(CScriptObject& o);
ScriptStep CmdGetAnimFrame(CScriptObject& o);
ScriptStep CmdSetParent(CScriptObject& o);
ScriptStep CmdGetParent(CScriptObject& o);
ScriptStep CmdRequestSort(CScriptObject& o);
ScriptStep CmdSetActivityBox(CScriptObject& o);
ScriptStep CmdGetVisible(CScriptObject& o);
ScriptStep CmdSetPrio(CScriptObject& o);
ScriptStep CmdGetIndex(CScriptObject& o);
ScriptStep CmdSetParallax(CScriptObject& o);
ScriptStep CmdGetSpriteSize(CScriptObject& o);
ScriptStep CmdKeepRecordArea(CScriptObject& o);

// Sprite and animation commands.
ScriptStep CmdDrawSprite(CScriptObject& o);
ScriptStep CmdDrawSpriteYield(CScriptObject& o);
ScriptStep CmdAnimSpritesYield(CScriptObject& o);
ScriptStep CmdAnimSprites(CScriptObject& o);
ScriptStep CmdAnimSpritesPingPong(CScriptObject& o);
ScriptStep CmdAnimCycle(CScriptObject& o);
ScriptStep CmdSetSpriteYield(CScriptObject& o);
ScriptStep CmdSpriteBlended(CScriptObject& o);
ScriptStep CmdKillOther(CScriptObject& o);
ScriptStep CmdDecoSprite(CScriptObject& o);
ScriptStep CmdKillDecosAtCell(CScriptObject& o);
ScriptStep CmdKillDecosAtSight(CScriptObject& o);
ScriptStep CmdChangePalette(CScriptObject& o);

// Drawing commands.
ScriptStep CmdGridRect(CScriptObject& o);
ScriptStep CmdDrawLine(CScriptObject& o);
// Escape 0xB0 (kind 13, clip) and 0xE7 (kind 12, exclusion).
ScriptStep CmdGridBox(CScriptObject& o, int32_t kind);
ScriptStep CmdSetBlendWeights(CScriptObject& o);
ScriptStep CmdSetChannelBlend(CScriptObject& o);
ScriptStep CmdDrawText(CScriptObject& o);
ScriptStep CmdDrawTextNumber(CScriptObject& o);
ScriptStep CmdDrawNumber(CScriptObject& o);
ScriptStep CmdRedrawBackground(CScriptObject& o);
ScriptStep CmdSetLightValue(CScriptObject& o);
ScriptStep CmdLightFill(CScriptObject& o);
ScriptStep CmdLightPalette(CScriptObject& o);
// Ends the slice before reading its operands when the current image slot is not a slot.
ScriptStep CmdImgScreenShot(CScriptObject& o);



// Camera commands.
ScriptStep CmdScrollSpeed(CScriptObject& o);

// Tile and grid-coordinate commands.
ScriptStep CmdSetGridMode(CScriptObject& o);
ScriptStep CmdPixelToGridY(CScriptObject& o);
ScriptStep CmdPixelToGridX(CScriptObject& o);
ScriptStep CmdGridToPixelX(CScriptObject& o);
ScriptStep CmdGridToPixelY(CScriptObject& o);
ScriptStep CmdGridXOf(CScriptObject& o);
ScriptStep CmdGridYOf(CScriptObject& o);
ScriptStep CmdTileAttrAt(CScriptObject& o);
ScriptStep CmdGetTileAttr(CScriptObject& o);
ScriptStep CmdSetTileAttr(CScriptObject& o);
ScriptStep CmdFindTileAttr(CScriptObject& o);
ScriptStep CmdGetTile(CScriptObject& o);
ScriptStep CmdSetTile(CScriptObject& o);
ScriptStep CmdGetBotlayTile(CScriptObject& o);
ScriptStep CmdSetBotlayTile(CScriptObject& o);
ScriptStep CmdRemapRows(CScriptObject& o);
ScriptStep CmdRemapRowsOffset(CScriptObject& o);
ScriptStep CmdRemapColumns(CScriptObject& o);

// Data, level and engine-state commands.
ScriptStep CmdReadWord(CScriptObject& o);
ScriptStep CmdReadByte(CScriptObject& o);
ScriptStep CmdReadLong(CScriptObject& o);
ScriptStep CmdWriteByte(CScriptObject& o);
ScriptStep CmdWriteWord(CScriptObject& o);
ScriptStep CmdWriteLong(CScriptObject& o);
ScriptStep CmdLoadAddress(CScriptObject& o);
ScriptStep CmdFillBytes(CScriptObject& o);
ScriptStep CmdFillWords(CScriptObject& o);
ScriptStep CmdFillLongs(CScriptObject& o);
ScriptStep CmdMapCopy(CScriptObject& o);
ScriptStep CmdVisibleRows(CScriptObject& o);
ScriptStep CmdVisibleColumns(CScriptObject& o);
ScriptStep CmdScrollDistance(CScriptObject& o);
ScriptStep CmdGetMapSize(CScriptObject& o);
ScriptStep CmdGetScreenSize(CScriptObject& o);
ScriptStep CmdLineOfSight(CScriptObject& o);
ScriptStep CmdSetColor(CScriptObject& o);
ScriptStep CmdSetFont(CScriptObject& o);
ScriptStep CmdSetCharSpacing(CScriptObject& o);
ScriptStep CmdSetCameraMode(CScriptObject& o);
ScriptStep CmdSetParallaxTable(CScriptObject& o);
ScriptStep CmdSetOverlayList(CScriptObject& o);
ScriptStep CmdSetViewBorders(CScriptObject& o);
ScriptStep CmdSetBorderColor(CScriptObject& o);
ScriptStep CmdSetKeywordMask(CScriptObject& o);
ScriptStep CmdLastKey(CScriptObject& o);
ScriptStep CmdSetGestureMode(CScriptObject& o);
ScriptStep CmdModuleReady(CScriptObject& o);
ScriptStep CmdSkipRawByte(CScriptObject& o);
ScriptStep CmdSkipOperand8(CScriptObject& o);
// Escape 0x39-0x3C: side 0 left, 1 right, 2 top, 3 bottom.
ScriptStep CmdSetScrollLimit(CScriptObject& o, int side);
ScriptStep CmdSetExclusionBypass(CScriptObject& o);
ScriptStep CmdImageSelect(CScriptObject& o);
ScriptStep CmdImageFreeAll(CScriptObject& o);
ScriptStep CmdCameraToObject(CScriptObject& o);
// Stores a string operand as the module name of the slot (ModuleNameSlot).
ScriptStep CmdSetModuleName(CScriptObject& o, int32_t slot);
ScriptStep CmdLoadModule(CScriptObject& o);
ScriptStep CmdCameraTarget(CScriptObject& o);
ScriptStep CmdCameraTargetCell(CScriptObject& o);
ScriptStep CmdCameraJumpCell(CScriptObject& o);
ScriptStep CmdCameraJumpGrid(CScriptObject& o);
ScriptStep CmdViewBorders(CScriptObject& o);
ScriptStep CmdPendingViewBorders(CScriptObject& o);

// Text and string commands.
ScriptStep CmdStrAppend(CScriptObject& o);
ScriptStep CmdStrClear(CScriptObject& o);
ScriptStep CmdStrCopy(CScriptObject& o);
ScriptStep CmdStrInsertNum(CScriptObject& o);
ScriptStep CmdGetTextChar(CScriptObject& o);
ScriptStep CmdSetTextChar(CScriptObject& o);
ScriptStep CmdStrRemove(CScriptObject& o);
ScriptStep CmdTextInvalidate(CScriptObject& o);
ScriptStep CmdSetGameActionText(CScriptObject& o);
ScriptStep CmdGetTextLen(CScriptObject& o);
ScriptStep CmdStrCompare(CScriptObject& o);
ScriptStep CmdStrFormat(CScriptObject& o);
ScriptStep CmdDateToText(CScriptObject& o);
ScriptStep CmdStrSave(CScriptObject& o);
ScriptStep CmdStrLoad(CScriptObject& o);
ScriptStep CmdTextLoadFile(CScriptObject& o);
// text_load_file after its operand.
ScriptStep LoadTextFile(CScriptObject& o, const CString8& name);
ScriptStep CmdGmgGet(CScriptObject& o);

// Font and text layout commands.
ScriptStep CmdGetTextSize(CScriptObject& o);
ScriptStep CmdGetTextWidth(CScriptObject& o);
ScriptStep CmdGetNumberSize(CScriptObject& o);
ScriptStep CmdSetDefaultSpacing(CScriptObject& o);
ScriptStep CmdSetFontHeight(CScriptObject& o);

// Image slot and file commands.
ScriptStep CmdImageSetSlotCount(CScriptObject& o);
// img_load_file after its operands: the name as the script gave it.
ScriptStep LoadSlotImage(CScriptObject& o, const CString8& name);
ScriptStep CmdImageGetSizeRaw(CScriptObject& o);
ScriptStep CmdImageDraw(CScriptObject& o);
ScriptStep CmdImageDrawRegion(CScriptObject& o);
ScriptStep CmdImageCreateMutable(CScriptObject& o);
ScriptStep CmdImageSetPixel(CScriptObject& o);
ScriptStep CmdImageSlotOk(CScriptObject& o);
ScriptStep CmdFileGetSize(CScriptObject& o);
ScriptStep CmdFileReadToCode(CScriptObject& o);
// file_read_to_code after its operands.
ScriptStep ReadFileToCode(CScriptObject& o, int32_t pos, const CString8& name);

// Grid movement, ground and collision.
ScriptStep CmdGridMove(CScriptObject& o);
// Also gfx_util sub 0.
ScriptStep CmdPixelMove(CScriptObject& o);
ScriptStep CmdPlaceOnView(CScriptObject& o);
ScriptStep CmdPlaceAtCell(CScriptObject& o);
ScriptStep CmdPlaceAtGrid(CScriptObject& o);
ScriptStep CmdMoveYBlocked(CScriptObject& o);
ScriptStep CmdMoveXBlocked(CScriptObject& o);
ScriptStep CmdGroundSnap(CScriptObject& o);
ScriptStep CmdGroundSnapMode(CScriptObject& o);
ScriptStep CmdGroundTest(CScriptObject& o);
ScriptStep CmdSetBox(CScriptObject& o);
ScriptStep CmdCollideNext(CScriptObject& o);
ScriptStep CmdCollideRect(CScriptObject& o);
ScriptStep CmdCollideParent(CScriptObject& o);
ScriptStep CmdScanRow(CScriptObject& o);
ScriptStep CmdTraceToObject(CScriptObject& o);
ScriptStep CmdOtherGridX(CScriptObject& o);
ScriptStep CmdOtherGridY(CScriptObject& o);

// Key tests and the stylus in grid units.
ScriptStep CmdIfKeyPressed(CScriptObject& o);
ScriptStep CmdIfKeyReleased(CScriptObject& o);
ScriptStep CmdIfKeyHeld(CScriptObject& o);
ScriptStep CmdPenDownToGrid(CScriptObject& o);
ScriptStep CmdPointerToGrid(CScriptObject& o);
// Screen point (px, py) into the object's grid units, written to variables vx and vy.
void StylusToGrid(CScriptObject& o, int32_t px, int32_t py, int32_t vx, int32_t vy);

// The record area.
ScriptStep CmdRmsSet(CScriptObject& o);
ScriptStep CmdRmsGet(CScriptObject& o);

// System commands.
// Line n (from 0) of the package's "ini"; a missing file logs "ini file not found" and sets F
// to 0. An empty text for a missing line.
CString8 ReadScriptIniLine(CScriptObject& o, int32_t n);

// Device and phone commands.
ScriptStep CmdKeysClear(CScriptObject& o);
ScriptStep CmdRandomGet(CScriptObject& o);
ScriptStep CmdRandomChance(CScriptObject& o);
ScriptStep CmdSetKeyMapping(CScriptObject& o);
ScriptStep CmdVibrationEnable(CScriptObject& o);
ScriptStep CmdVibrate(CScriptObject& o);
ScriptStep CmdRemapPairSet(CScriptObject& o);
ScriptStep CmdViewBordersSet(CScriptObject& o);
ScriptStep CmdWaitForKey(CScriptObject& o);
ScriptStep CmdKeyLayoutGet(CScriptObject& o);
ScriptStep CmdFpsGet(CScriptObject& o);
ScriptStep CmdHmacSha1(CScriptObject& o);
ScriptStep CmdGunzipBytecode(CScriptObject& o);
ScriptStep CmdMrcCancelRecurrence(CScriptObject& o);
ScriptStep CmdSwitchPackage(CScriptObject& o);
ScriptStep CmdLastKeyGet(CScriptObject& o);

// Ad commands.
// The engine context's first ad value (always 0 here).
int32_t GetAdValue(const CScriptObject& o);
// Empties image slot slot; outside the table "invalid image id".
void FreeImageSlot(SceneContext& scene, int32_t slot);
// "invalid start text id" unless lines line .. line + count lie inside the text table.
void CheckAdTextRange(CScriptObject& o, int32_t count, int32_t line);
// Gives the object's call stack room for n frames; refused (false) for n < 0 or a stack smaller
// than the bytes in use.
bool SetCallStackSize(CScriptObject& o, int32_t n);
