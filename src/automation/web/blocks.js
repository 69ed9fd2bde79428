// The automation page's own block types (all "hub_..."), their messages in
// both languages (and the English texts of the library's standard blocks)
// and the shelf's insertion templates.
//
// The application reads flows saved from these blocks itself (it generates no
// code), so the type, field and input names and the dropdown values here are
// the ones the application's validator and interpreter expect.
(function (global) {
  'use strict';

  // Four channels, although a hub has up to eight. A stored flow naming
  // another is not handed to the editor, which would load it as CH1.
  const CHANNEL = {
    type: 'field_dropdown',
    name: 'CHANNEL',
    options: [['CH1', 'CH1'], ['CH2', 'CH2'], ['CH3', 'CH3'], ['CH4', 'CH4']],
  };
  const MATCH = {
    type: 'field_dropdown',
    name: 'MATCH',
    options: [
      ['%{BKY_HUB_MATCH_ANY}', 'any'],
      ['VID:PID', 'vidpid'],
      ['%{BKY_HUB_MATCH_PRODUCT}', 'product'],
      ['%{BKY_HUB_MATCH_SERIAL}', 'serial'],
    ],
  };
  const VALUE = {type: 'field_input', name: 'VALUE', text: ''};
  const TIMEOUT = {type: 'field_number', name: 'TIMEOUT', value: 30, min: 1, max: 86400};

  function statement(type, colour, args) {
    const key = type.toUpperCase();
    const def = {
      type: type,
      message0: '%{BKY_' + key + '}',
      previousStatement: null,
      nextStatement: null,
      colour: colour,
      tooltip: '%{BKY_' + key + '_TOOLTIP}',
    };
    if (args) def.args0 = args;
    return def;
  }

  function value(type, check, colour, args) {
    const key = type.toUpperCase();
    return {
      type: type,
      message0: '%{BKY_' + key + '}',
      args0: args,
      output: check,
      colour: colour,
      tooltip: '%{BKY_' + key + '_TOOLTIP}',
    };
  }

  const DEFINITIONS = [
    {
      type: 'hub_start',
      message0: '%{BKY_HUB_START}',
      nextStatement: null,
      colour: 180,
      tooltip: '%{BKY_HUB_START_TOOLTIP}',
    },
    statement('hub_repeat_forever', 180, [{type: 'input_statement', name: 'DO'}]),
    statement('hub_wait_until', 20, [{type: 'input_value', name: 'CONDITION', check: 'Boolean'}, TIMEOUT]),
    statement('hub_wait_usb', 20, [
      {
        type: 'field_dropdown',
        name: 'MODE',
        options: [['%{BKY_HUB_WAIT_USB_REENUM}', 'reenumerate'], ['%{BKY_HUB_WAIT_USB_ENUM}', 'enumerated']],
      },
      CHANNEL, MATCH, VALUE, TIMEOUT,
    ]),
    statement('hub_verdict', 120, [{
      type: 'field_dropdown',
      name: 'RESULT',
      options: [['%{BKY_HUB_VERDICT_PASS}', 'PASS'], ['%{BKY_HUB_VERDICT_FAIL}', 'FAIL']],
    }]),
    statement('hub_safety_off', 0),
    statement('hub_power', 30, [
      CHANNEL,
      {type: 'field_dropdown', name: 'MODE', options: [['%{BKY_HUB_POWER_ON}', 'on'], ['%{BKY_HUB_POWER_OFF}', 'off']]},
    ]),
    statement('hub_wait', 20, [{type: 'field_number', name: 'SECONDS', value: 1, min: 0.01, max: 86400}]),
    statement('hub_log', 0, [{type: 'field_input', name: 'TEXT', text: 'hello'}]),
    value('hub_sensor', 'Number', 230, [
      CHANNEL,
      {
        type: 'field_dropdown',
        name: 'METRIC',
        options: [
          ['%{BKY_HUB_SENSOR_VOLTAGE}', 'voltage'],
          ['%{BKY_HUB_SENSOR_CURRENT}', 'current'],
          ['%{BKY_HUB_SENSOR_POWER}', 'power'],
          ['%{BKY_HUB_SENSOR_ENERGY}', 'energy'],
          ['%{BKY_HUB_SENSOR_IS_ON}', 'is_on'],
        ],
      },
    ]),
    value('hub_usb_match', 'Boolean', 230, [CHANNEL, MATCH, VALUE]),
    value('hub_channel_state', 'Boolean', 230, [
      CHANNEL,
      {type: 'field_dropdown', name: 'STATE', options: [['%{BKY_HUB_STATE_ON}', 'on'], ['%{BKY_HUB_STATE_OFF}', 'off']]},
    ]),
    statement('hub_pass', 120),
    statement('hub_fail', 0),
  ];

  const MESSAGES = {
    zh: {
      HUB_START: '启动流程',
      HUB_START_TOOLTIP: '流程入口（可存在多个，按顺序执行）',
      HUB_REPEAT_FOREVER: '循环执行 %1',
      HUB_REPEAT_FOREVER_TOOLTIP: '反复执行内部指令，直到中止或断电保护',
      HUB_WAIT_UNTIL: '条件成立后继续 %1 · 超时 %2 秒',
      HUB_WAIT_UNTIL_TOOLTIP: '持续求值条件，成立即继续；超时判为执行失败',
      HUB_WAIT_USB: '等待 USB %1 · %2 · 匹配 %3 %4 · 超时 %5 秒',
      HUB_WAIT_USB_TOOLTIP: '等待通道重新枚举或已枚举；支持任意设备 / VID:PID / 产品名称 / 序列号匹配',
      HUB_WAIT_USB_REENUM: '重新枚举',
      HUB_WAIT_USB_ENUM: '已枚举',
      HUB_MATCH_ANY: '任意设备',
      HUB_MATCH_PRODUCT: '产品名称',
      HUB_MATCH_SERIAL: '序列号',
      HUB_VERDICT: '提交结论：%1',
      HUB_VERDICT_PASS: '通过',
      HUB_VERDICT_FAIL: '未通过',
      HUB_VERDICT_TOOLTIP: '仅写入测试结论，不结束流程、不改变通道电源状态',
      HUB_SAFETY_OFF: '启用通道断电保护',
      HUB_SAFETY_OFF_TOOLTIP: '关闭当前流程引用到的全部通道',
      HUB_POWER: '设置通道 %1 · %2',
      HUB_POWER_TOOLTIP: '控制通道电源开关',
      HUB_POWER_ON: '上电',
      HUB_POWER_OFF: '断电',
      HUB_WAIT: '等待 %1 秒',
      HUB_WAIT_TOOLTIP: '等待指定秒数（0.01s–24h）',
      HUB_LOG: '记录事件：%1',
      HUB_LOG_TOOLTIP: '向运行事件中写入一条记录',
      HUB_SENSOR: '采样 %1 %2',
      HUB_SENSOR_TOOLTIP: '读取传感器测量值或通道状态',
      HUB_SENSOR_VOLTAGE: '电压',
      HUB_SENSOR_CURRENT: '电流',
      HUB_SENSOR_POWER: '功率',
      HUB_SENSOR_ENERGY: '电量',
      HUB_SENSOR_IS_ON: '通道状态',
      HUB_USB_MATCH: 'USB 已枚举 · %1 · 匹配 %2 %3',
      HUB_USB_MATCH_TOOLTIP: '判断通道上是否有匹配的 USB 设备',
      HUB_CHANNEL_STATE: '通道 %1 状态为 %2',
      HUB_STATE_ON: '上电',
      HUB_STATE_OFF: '断电',
      HUB_CHANNEL_STATE_TOOLTIP: '判断通道当前电源状态',
      HUB_PASS: '提交结论：通过',
      HUB_PASS_TOOLTIP: '旧版结论块：仅写入通过，不再断电',
      HUB_FAIL: '提交结论：未通过',
      HUB_FAIL_TOOLTIP: '旧版结论块：仅写入未通过，不再断电',
      // The library's standard blocks keep the texts of its Chinese pack.
    },
    en: {
      HUB_START: 'Start flow',
      HUB_START_TOOLTIP: 'Flow entry (multiple allowed, executed in order)',
      HUB_REPEAT_FOREVER: 'Loop %1',
      HUB_REPEAT_FOREVER_TOOLTIP: 'Repeat inner instructions until aborted or power-off protection',
      HUB_WAIT_UNTIL: 'Continue when condition holds %1 · timeout %2 s',
      HUB_WAIT_UNTIL_TOOLTIP: 'Evaluate the condition continuously; continue when true; timeout marks execution as failed',
      HUB_WAIT_USB: 'Wait for USB %1 · %2 · match %3 %4 · timeout %5 s',
      HUB_WAIT_USB_TOOLTIP: 'Wait for re-enumeration or an enumerated device; match any / VID:PID / product / serial',
      HUB_WAIT_USB_REENUM: 're-enumerate',
      HUB_WAIT_USB_ENUM: 'enumerated',
      HUB_MATCH_ANY: 'any device',
      HUB_MATCH_PRODUCT: 'product',
      HUB_MATCH_SERIAL: 'serial',
      HUB_VERDICT: 'Submit verdict: %1',
      HUB_VERDICT_PASS: 'pass',
      HUB_VERDICT_FAIL: 'fail',
      HUB_VERDICT_TOOLTIP: 'Only writes the test verdict; does not end the flow or change channel power',
      HUB_SAFETY_OFF: 'Enable channel power-off protection',
      HUB_SAFETY_OFF_TOOLTIP: 'Power off all channels referenced by the current flow',
      HUB_POWER: 'Set channel %1 · %2',
      HUB_POWER_TOOLTIP: 'Control the channel power switch',
      HUB_POWER_ON: 'on',
      HUB_POWER_OFF: 'off',
      HUB_WAIT: 'Wait %1 s',
      HUB_WAIT_TOOLTIP: 'Wait for the specified seconds (0.01s–24h)',
      HUB_LOG: 'Record event: %1',
      HUB_LOG_TOOLTIP: 'Append a record to the run event log',
      HUB_SENSOR: 'Sample %1 %2',
      HUB_SENSOR_TOOLTIP: 'Read a sensor measurement or channel state',
      HUB_SENSOR_VOLTAGE: 'voltage',
      HUB_SENSOR_CURRENT: 'current',
      HUB_SENSOR_POWER: 'power',
      HUB_SENSOR_ENERGY: 'energy',
      HUB_SENSOR_IS_ON: 'channel state',
      HUB_USB_MATCH: 'USB enumerated · %1 · match %2 %3',
      HUB_USB_MATCH_TOOLTIP: 'Check whether the channel has a matching USB device',
      HUB_CHANNEL_STATE: 'Channel %1 state is %2',
      HUB_STATE_ON: 'on',
      HUB_STATE_OFF: 'off',
      HUB_CHANNEL_STATE_TOOLTIP: 'Check the current channel power state',
      HUB_PASS: 'Submit verdict: pass',
      HUB_PASS_TOOLTIP: 'Legacy verdict block: writes pass only, no power-off',
      HUB_FAIL: 'Submit verdict: fail',
      HUB_FAIL_TOOLTIP: 'Legacy verdict block: writes fail only, no power-off',
      // The library's standard blocks, whatever its English pack says.
      CONTROLS_IF_MSG_IF: 'if',
      CONTROLS_IF_MSG_ELSEIF: 'else if',
      CONTROLS_IF_MSG_ELSE: 'else',
      CONTROLS_IF_MSG_THEN: 'do',
      CONTROLS_IF_IF_TITLE_IF: 'if',
      CONTROLS_IF_ELSEIF_TITLE_ELSEIF: 'else if',
      CONTROLS_IF_ELSE_TITLE_ELSE: 'else',
      CONTROLS_IF_TOOLTIP_1: 'If a value is true, then do some statements.',
      CONTROLS_IF_TOOLTIP_2:
        'If a value is true, then do the first block of statements. Otherwise, do the second block of statements.',
      CONTROLS_IF_TOOLTIP_3:
        'If the first value is true, then do the first block of statements. Otherwise, if the second value is ' +
        'true, do the second block of statements.',
      CONTROLS_IF_TOOLTIP_4:
        'If the first value is true, then do the first block of statements. Otherwise, if the second value is ' +
        'true, do the second block of statements. If none of the values are true, do the last block of statements.',
      CONTROLS_IF_IF_TOOLTIP: 'Add, remove, or reorder sections to reconfigure this if block.',
      CONTROLS_IF_ELSEIF_TOOLTIP: 'Add a condition to the if block.',
      CONTROLS_IF_ELSE_TOOLTIP: 'Add a final, catch-all condition to the if block.',
      CONTROLS_REPEAT_TITLE: 'repeat %1 times',
      CONTROLS_REPEAT_INPUT_DO: 'do',
      CONTROLS_REPEAT_TOOLTIP: 'Do some statements several times.',
      LOGIC_COMPARE_TOOLTIP_EQ: 'Return true if both inputs equal each other.',
      LOGIC_COMPARE_TOOLTIP_NEQ: 'Return true if both inputs are not equal to each other.',
      LOGIC_COMPARE_TOOLTIP_LT: 'Return true if the first input is smaller than the second input.',
      LOGIC_COMPARE_TOOLTIP_LTE: 'Return true if the first input is smaller than or equal to the second input.',
      LOGIC_COMPARE_TOOLTIP_GT: 'Return true if the first input is greater than the second input.',
      LOGIC_COMPARE_TOOLTIP_GTE: 'Return true if the first input is greater than or equal to the second input.',
      LOGIC_COMPARE_EQ_ARIA: 'equal',
      LOGIC_COMPARE_NEQ_ARIA: 'not equal',
      LOGIC_COMPARE_LT_ARIA: 'less than',
      LOGIC_COMPARE_LTE_ARIA: 'less than or equal to',
      LOGIC_COMPARE_GT_ARIA: 'greater than',
      LOGIC_COMPARE_GTE_ARIA: 'greater than or equal to',
      LOGIC_OPERATION_AND: 'and',
      LOGIC_OPERATION_OR: 'or',
      LOGIC_OPERATION_TOOLTIP_AND: 'Return true if both inputs are true.',
      LOGIC_OPERATION_TOOLTIP_OR: 'Return true if at least one of the inputs is true.',
      LOGIC_NEGATE_TITLE: 'not %1',
      LOGIC_NEGATE_TOOLTIP: 'Returns true if the input is false. Returns false if the input is true.',
      LOGIC_BOOLEAN_TRUE: 'true',
      LOGIC_BOOLEAN_FALSE: 'false',
      LOGIC_BOOLEAN_TOOLTIP: 'Returns either true or false.',
      MATH_NUMBER_TOOLTIP: 'A number.',
    },
  };

  // Insertion templates of the shelf, in the library's block-state form.
  const shadowBool = {shadow: {type: 'logic_boolean', fields: {BOOL: 'TRUE'}}};
  const shadowNumber = (n) => ({shadow: {type: 'math_number', fields: {NUM: n}}});
  const TEMPLATES = {
    controls_if: {type: 'controls_if', inputs: {IF0: shadowBool}},
    controls_repeat_ext: {type: 'controls_repeat_ext', inputs: {TIMES: shadowNumber(3)}},
    hub_power: {type: 'hub_power', fields: {CHANNEL: 'CH1', MODE: 'on'}},
    hub_wait: {type: 'hub_wait', fields: {SECONDS: 1}},
    hub_wait_usb: {
      type: 'hub_wait_usb',
      fields: {MODE: 'enumerated', CHANNEL: 'CH1', MATCH: 'any', VALUE: '', TIMEOUT: 30},
    },
    hub_wait_until: {type: 'hub_wait_until', fields: {TIMEOUT: 30}, inputs: {CONDITION: shadowBool}},
    hub_sensor: {type: 'hub_sensor', fields: {CHANNEL: 'CH1', METRIC: 'voltage'}},
    hub_usb_match: {type: 'hub_usb_match', fields: {CHANNEL: 'CH1', MATCH: 'any', VALUE: ''}},
    hub_channel_state: {type: 'hub_channel_state', fields: {CHANNEL: 'CH1', STATE: 'on'}},
    logic_compare: {type: 'logic_compare', fields: {OP: 'EQ'}, inputs: {A: shadowNumber(0), B: shadowNumber(0)}},
    logic_operation: {type: 'logic_operation', fields: {OP: 'AND'}, inputs: {A: shadowBool, B: shadowBool}},
    logic_negate: {type: 'logic_negate', inputs: {BOOL: shadowBool}},
    logic_boolean: {type: 'logic_boolean', fields: {BOOL: 'TRUE'}},
    math_number: {type: 'math_number', fields: {NUM: 0}},
    hub_verdict: {type: 'hub_verdict', fields: {RESULT: 'PASS'}},
    hub_log: {type: 'hub_log', fields: {TEXT: 'hello'}},
  };

  // A deep copy of the type's template (the bare type when it has none).
  function hubBlockTemplate(type) {
    return JSON.parse(JSON.stringify(TEMPLATES[type] || {type: type}));
  }

  // Writes the block messages of lang ("zh" or "en") into the library's
  // message table.
  function setHubBlockMessages(lang) {
    Object.assign(global.Blockly.Msg, MESSAGES[lang === 'en' ? 'en' : 'zh']);
  }

  // Defines the block types once; their texts follow the message table.
  function defineHubBlocks() {
    const Blockly = global.Blockly;
    Blockly.common.defineBlocksWithJsonArray(DEFINITIONS);
    // The start block wears the "cap" hat. Set after the definition's own
    // init, because a hat given in the JSON is taken out of the shared
    // definition by the first block built from it.
    const start = Blockly.Blocks['hub_start'];
    const init = start.init;
    start.init = function () {
      init.call(this);
      this.hat = 'cap';
    };
  }

  global.HubBlocks = {
    definitions: DEFINITIONS,
    messages: MESSAGES,
    template: hubBlockTemplate,
    setMessages: setHubBlockMessages,
    define: defineHubBlocks,
  };
})(window);
