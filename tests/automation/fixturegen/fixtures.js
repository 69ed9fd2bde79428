// The flow fixtures of tests/automation/data, built with Blockly's own API
// (block states appended to a real workspace, then the workspace serialised).
// Block ids are given so that tests can name the blocks; everything else the
// files hold is what Blockly writes.
'use strict';

// A block state: type, id, fields, inputs ({NAME: state or {shadow: state}})
// and the block under it.
function b(type, id, fields, inputs, next) {
  const state = {type: type, id: id};
  if (fields) state.fields = fields;
  if (inputs) {
    state.inputs = {};
    for (const name of Object.keys(inputs)) {
      const value = inputs[name];
      state.inputs[name] = value.shadow ? {shadow: value.shadow} : {block: value};
    }
  }
  if (next) state.next = {block: next};
  return state;
}

// A controls_if with its mutator's state: else-if pairs and an else branch.
function ifBlock(id, inputs, elseIfCount, hasElse) {
  const state = b('controls_if', id, null, inputs);
  state.extraState = {elseIfCount: elseIfCount, hasElse: hasElse};
  return state;
}

// A stack of statement blocks, each under the one before.
function chain(...blocks) {
  for (let i = blocks.length - 2; i >= 0; --i) {
    let last = blocks[i];
    while (last.next) last = last.next.block;
    last.next = {block: blocks[i + 1]};
  }
  return blocks[0];
}

function start(...rest) {
  return chain(b('hub_start', 'start'), ...rest);
}

function shadowTrue(id) {
  return {shadow: {type: 'logic_boolean', id: id, fields: {BOOL: 'TRUE'}}};
}

function log(id, text) {
  return b('hub_log', id, {TEXT: text});
}

// Thirteen controls_if nested in each other's DO0 under a hub_start: the
// innermost stands on nesting level 12.
function nestedIfs(count) {
  let inner = log('deepest', 'deep');
  for (let i = count; i >= 1; --i)
    inner = b('controls_if', 'if' + i, null, {IF0: shadowTrue('cond' + i), DO0: inner});
  return inner;
}

const FIXTURES = {
  // An empty canvas.
  empty: [],

  // Start, switch CH1 on, pass.
  power_pass: [start(b('hub_power', 'power', {CHANNEL: 'CH1', MODE: 'on'}), b('hub_verdict', 'verdict', {RESULT: 'PASS'}))],

  // One controls_if with two else-if pairs and an else, each branch logging
  // its name: CH1 voltage above 10; CH2 on; a USB device 1a86:8091 on CH3.
  else_if: [start(ifBlock('if', {
    IF0: b('logic_compare', 'high', {OP: 'GT'}, {
      A: b('hub_sensor', 'volts', {CHANNEL: 'CH1', METRIC: 'voltage'}),
      B: {shadow: {type: 'math_number', id: 'ten', fields: {NUM: 10}}},
    }),
    DO0: log('log0', 'branch0'),
    IF1: b('hub_channel_state', 'ch2on', {CHANNEL: 'CH2', STATE: 'on'}),
    DO1: log('log1', 'branch1'),
    IF2: b('hub_usb_match', 'usb', {CHANNEL: 'CH3', MATCH: 'vidpid', VALUE: '1a86:8091'}),
    DO2: log('log2', 'branch2'),
    ELSE: log('logElse', 'else'),
  }, 2, true), log('after', 'after'))],

  // The shelf's controls_if: IF0 holds the shadow TRUE, nothing else.
  if_template: [start(b('controls_if', 'if', null, {IF0: shadowTrue('cond')}))],

  // A wait of one second between two logs.
  wait: [start(b('hub_wait', 'wait', {SECONDS: 1}), log('after', 'after'))],

  // Continue once CH1 is on, within one second.
  wait_until: [start(
    b('hub_wait_until', 'until', {TIMEOUT: 1}, {CONDITION: b('hub_channel_state', 'cond', {CHANNEL: 'CH1', STATE: 'on'})}),
    log('after', 'after'))],

  // The shelf's wait-until: the condition is the shadow TRUE.
  wait_until_template: [start(b('hub_wait_until', 'until', {TIMEOUT: 30}, {CONDITION: shadowTrue('cond')}), log('after', 'after'))],

  // Wait for a device 1a86:8091 on CH2, re-enumerated, within five seconds.
  wait_usb: [start(
    b('hub_wait_usb', 'usb', {MODE: 'reenumerate', CHANNEL: 'CH2', MATCH: 'vidpid', VALUE: '1a86:8091', TIMEOUT: 5}),
    log('after', 'after'))],

  // Three passes of one log (the shelf's shadow count).
  repeat: [start(b('controls_repeat_ext', 'repeat', null, {
    TIMES: {shadow: {type: 'math_number', id: 'times', fields: {NUM: 3}}},
    DO: log('tick', 'tick'),
  }))],

  // A repeat whose count is a sensor reading.
  repeat_sensor: [start(b('controls_repeat_ext', 'repeat', null, {
    TIMES: b('hub_sensor', 'count', {CHANNEL: 'CH1', METRIC: 'current'}),
    DO: log('tick', 'tick'),
  }))],

  // Switch CH1 on, then a forever loop whose body never waits.
  forever_busy: [start(
    b('hub_power', 'power', {CHANNEL: 'CH1', MODE: 'on'}),
    b('hub_repeat_forever', 'forever', null, {DO: log('spin', 'spin')}))],

  // Two channels on, then the protection block, then a log.
  safety: [start(
    b('hub_power', 'on1', {CHANNEL: 'CH1', MODE: 'on'}),
    b('hub_power', 'on2', {CHANNEL: 'CH2', MODE: 'on'}),
    b('hub_safety_off', 'safety'),
    log('after', 'after'))],

  // CH1 on, a pass verdict, then a long wait: stopped or switched off mid-run.
  hold: [start(
    b('hub_power', 'power', {CHANNEL: 'CH1', MODE: 'on'}),
    b('hub_verdict', 'verdict', {RESULT: 'PASS'}),
    b('hub_wait', 'wait', {SECONDS: 3600}))],

  // A power cycle of CH2: on, a wait of ten seconds, off.
  power_cycle: [start(
    b('hub_power', 'on', {CHANNEL: 'CH2', MODE: 'on'}),
    b('hub_wait', 'wait', {SECONDS: 10}),
    b('hub_power', 'off', {CHANNEL: 'CH2', MODE: 'off'}))],

  // Two channels on, a wait of a second, both off, and a pass.
  power_two: [start(
    b('hub_power', 'on1', {CHANNEL: 'CH1', MODE: 'on'}),
    b('hub_power', 'on2', {CHANNEL: 'CH2', MODE: 'on'}),
    b('hub_wait', 'wait', {SECONDS: 1}),
    b('hub_power', 'off1', {CHANNEL: 'CH1', MODE: 'off'}),
    b('hub_power', 'off2', {CHANNEL: 'CH2', MODE: 'off'}),
    b('hub_verdict', 'verdict', {RESULT: 'PASS'}))],

  // CH3 switched on in a forever loop: stopped by the emergency off.
  switch_on_loop: [start(
    b('hub_repeat_forever', 'forever', null, {DO: b('hub_power', 'on', {CHANNEL: 'CH3', MODE: 'on'})}))],

  // CH1 switched on and off five thousand times without a pause, and a pass.
  power_cycles: [start(
    b('controls_repeat_ext', 'repeat', null, {
      TIMES: {shadow: {type: 'math_number', id: 'times', fields: {NUM: 5000}}},
      DO: chain(b('hub_power', 'on', {CHANNEL: 'CH1', MODE: 'on'}), b('hub_power', 'off', {CHANNEL: 'CH1', MODE: 'off'})),
    }),
    b('hub_verdict', 'verdict', {RESULT: 'PASS'}))],

  // CH1 on and off 300 times, each switch followed by a wait of 10 ms, and a pass.
  power_cycles_paced: [start(
    b('controls_repeat_ext', 'repeat', null, {
      TIMES: {shadow: {type: 'math_number', id: 'times', fields: {NUM: 300}}},
      DO: chain(b('hub_power', 'on', {CHANNEL: 'CH1', MODE: 'on'}), b('hub_wait', 'waitOn', {SECONDS: 0.01}),
                b('hub_power', 'off', {CHANNEL: 'CH1', MODE: 'off'}), b('hub_wait', 'waitOff', {SECONDS: 0.01})),
    }),
    b('hub_verdict', 'verdict', {RESULT: 'PASS'}))],

  // CH1 to CH4 switched on, a wait of 0.2 s, switched off, another such
  // wait, ten times over, and a pass.
  short_waits: [start(
    b('controls_repeat_ext', 'repeat', null, {
      TIMES: {shadow: {type: 'math_number', id: 'times', fields: {NUM: 10}}},
      DO: chain(
        b('hub_power', 'on1', {CHANNEL: 'CH1', MODE: 'on'}), b('hub_power', 'on2', {CHANNEL: 'CH2', MODE: 'on'}),
        b('hub_power', 'on3', {CHANNEL: 'CH3', MODE: 'on'}), b('hub_power', 'on4', {CHANNEL: 'CH4', MODE: 'on'}),
        b('hub_wait', 'waitOn', {SECONDS: 0.2}),
        b('hub_power', 'off1', {CHANNEL: 'CH1', MODE: 'off'}), b('hub_power', 'off2', {CHANNEL: 'CH2', MODE: 'off'}),
        b('hub_power', 'off3', {CHANNEL: 'CH3', MODE: 'off'}), b('hub_power', 'off4', {CHANNEL: 'CH4', MODE: 'off'}),
        b('hub_wait', 'waitOff', {SECONDS: 0.2})),
    }),
    b('hub_verdict', 'verdict', {RESULT: 'PASS'}))],

  // CH2 on, a wait of a second, CH2 off, and a pass.
  replaced_on: [start(
    b('hub_power', 'on', {CHANNEL: 'CH2', MODE: 'on'}),
    b('hub_wait', 'wait', {SECONDS: 1}),
    b('hub_power', 'off', {CHANNEL: 'CH2', MODE: 'off'}),
    b('hub_verdict', 'verdict', {RESULT: 'PASS'}))],

  // CH1 on, a wait of three seconds, all four channels off, and a pass.
  power_all_off: [start(
    b('hub_power', 'on1', {CHANNEL: 'CH1', MODE: 'on'}),
    b('hub_wait', 'wait', {SECONDS: 3}),
    b('hub_power', 'off1', {CHANNEL: 'CH1', MODE: 'off'}),
    b('hub_power', 'off2', {CHANNEL: 'CH2', MODE: 'off'}),
    b('hub_power', 'off3', {CHANNEL: 'CH3', MODE: 'off'}),
    b('hub_power', 'off4', {CHANNEL: 'CH4', MODE: 'off'}),
    b('hub_verdict', 'verdict', {RESULT: 'PASS'}))],

  // The legacy verdict blocks.
  legacy_verdicts: [start(b('hub_pass', 'pass'), b('hub_fail', 'fail'))],

  // PASS when (CH1 current > 0.5) and not (CH2 on), else FAIL.
  logic: [start(ifBlock('if', {
    IF0: b('logic_operation', 'op', {OP: 'AND'}, {
      A: b('logic_compare', 'cmp', {OP: 'GT'}, {
        A: b('hub_sensor', 'amps', {CHANNEL: 'CH1', METRIC: 'current'}),
        B: b('math_number', 'limit', {NUM: 0.5}),
      }),
      B: b('logic_negate', 'not', null, {BOOL: b('hub_channel_state', 'ch2on', {CHANNEL: 'CH2', STATE: 'on'})}),
    }),
    DO0: b('hub_verdict', 'pass', {RESULT: 'PASS'}),
    ELSE: b('hub_verdict', 'fail', {RESULT: 'FAIL'}),
  }, 0, true))],

  // A start stack and a stray hub_power lying alone elsewhere on the canvas.
  two_stacks: [start(log('first', 'first')), b('hub_power', 'stray', {CHANNEL: 'CH2', MODE: 'on'})],

  // Log, wait, log, log: for single stepping.
  steps: [start(log('a', 'a'), b('hub_wait', 'wait', {SECONDS: 1}), log('b', 'b'), log('c', 'c'))],

  // Thirteen nested controls_if under a start: the deepest block on level 12.
  nested: [chain(b('hub_start', 'start'), nestedIfs(13))],

  // Every block type once: the start stack, and a stack of the legacy blocks
  // and the value blocks the stacks do not use.
  every_block: [
    start(
      b('hub_power', 'power', {CHANNEL: 'CH1', MODE: 'on'}),
      b('hub_wait', 'wait', {SECONDS: 0.5}),
      b('hub_wait_until', 'until', {TIMEOUT: 10}, {CONDITION: b('logic_operation', 'op', {OP: 'OR'}, {
        A: b('hub_channel_state', 'state', {CHANNEL: 'CH1', STATE: 'on'}),
        B: b('logic_negate', 'not', null, {BOOL: b('logic_boolean', 'false', {BOOL: 'FALSE'})}),
      })}),
      b('hub_wait_usb', 'usb', {MODE: 'enumerated', CHANNEL: 'CH2', MATCH: 'product', VALUE: 'Flash', TIMEOUT: 10}),
      b('controls_repeat_ext', 'repeat', null, {
        TIMES: b('math_number', 'times', {NUM: 2}),
        DO: log('log', 'hello'),
      }),
      b('controls_if', 'if', null, {
        IF0: b('logic_compare', 'cmp', {OP: 'GTE'}, {
          A: b('hub_sensor', 'sensor', {CHANNEL: 'CH3', METRIC: 'voltage'}),
          B: b('math_number', 'five', {NUM: 5}),
        }),
        DO0: b('hub_verdict', 'verdict', {RESULT: 'PASS'}),
      }),
      b('controls_if', 'if2', null, {IF0: b('hub_usb_match', 'match', {CHANNEL: 'CH4', MATCH: 'serial', VALUE: 'SN1'})}),
      b('hub_safety_off', 'safety'),
      b('hub_repeat_forever', 'forever', null, {DO: b('hub_wait', 'tick', {SECONDS: 1})})),
    chain(b('hub_pass', 'pass'), b('hub_fail', 'fail')),
  ],
};

// Builds every fixture on one injected workspace and returns the serialiser's
// output of each as JSON text, by fixture name.
function buildFixtures(media) {
  HubBlocks.setMessages('zh');
  HubBlocks.define();
  const ws = Blockly.inject('blocklyDiv', {media: media, sounds: false, renderer: 'geras'});
  const out = {};
  for (const name of Object.keys(FIXTURES)) {
    ws.clear();
    FIXTURES[name].forEach((state, i) => {
      state.x = 40 + 400 * i;
      state.y = 40;
      Blockly.serialization.blocks.append(state, ws);
    });
    out[name] = JSON.stringify(Blockly.serialization.workspaces.save(ws));
  }
  return out;
}
