// The automation page: block shelf, canvas, saving, checking and running
// flows, telemetry and the run report drawer. It reaches the application only
// through the web channel object "bridge"; every call there is asynchronous
// and answers in a callback.
//
// One plain script: its state is the page-wide variables below. Every text
// that comes from the user, a flow or the application goes into the page as
// text (textContent, value), never as markup.
'use strict';

/* ==== Texts ============================================================ */

const TEXTS = {
  zh: {
    pageTitle: '流程编排',
    pageKicker: 'USB 设备恢复测试',
    flowNameLabel: '编排名称',
    flowNamePlaceholder: '未命名编排',
    btnMore: '更多',
    btnCheck: '校验',
    btnResult: '本次结果',
    btnHistory: '历史',
    btnSafety: '紧急断电',
    safetyLabel: '全局安全',
    labelVerdict: '结论',
    labelStage: '当前阶段',
    labelElapsed: '累计用时',
    labelEvent: '事件',
    eventNone: '尚未运行',
    eventTimeNone: '--:--:--',
    toastNoBridge: '尚未连接内核 · 请重新启动应用',

    menuSaveNow: '保存到当前编排',
    menuSaveAs: '保存副本…',
    menuLoad: '载入编排…',
    menuSample: '载入示例编排',
    menuClear: '清空画布',
    catFlow: '流程结构',
    catAction: '通道控制',
    catTime: '时间条件',
    catAcquire: '采集读取',
    catLogic: '条件运算',
    catVerdict: '结论与保护',
    shelfHint: '拖到画布，或点击插入',
    emptyTitle: '画布暂无积木',
    emptyBody: '从上方积木架拖入第一块流程积木，或先载入一份示例编排。',
    emptySample: '载入示例编排',
    emptyStart: '从「启动流程」开始',
    saveIdle: '未保存',
    saveSaving: '保存中…',
    saveAt: '已保存 {0}',
    saveRestored: '已恢复上次编排',
    saveError: '保存失败',
    toastSaved: '已保存到当前编排',
    toastSavedAs: '已保存副本：{0}',
    toastLoaded: '已载入编排：{0}',
    toastFlowNotFound: '未找到编排：{0}',
    toastEmptyName: '请输入编排名称',
    toastBusyRun: '请先中止当前流程',
    toastCleared: '已清空画布',
    toastSample: '已载入示例编排',
    sampleName: 'USB 通道恢复测试',
    msgImportFailed: '载入编排失败：{0}',
    msgRestoreFailed: '恢复编排失败：{0}',
    // A flow holding values its blocks do not offer is not loaded: the
    // editor would put another value in their place.
    msgRestoreRefused: '上次的编排未载入，积木不提供其中的值：{0}。载入会把它们换成别的值；文件未改动{1}。',
    msgLoadRefused: '编排“{0}”未载入，积木不提供其中的值：{1}。载入会把它们换成别的值；文件未改动。',
    msgRefusedCopy: '，另存了一份副本：{0}',
    refusedValue: '{0} 的 {1}“{2}”（可选 {3}）',
    refusedNumber: '{0} 的 {1}“{2}”（须为数字）',
    refusedMore: '，另有 {0} 处',
    itemSeparator: '；',
    modalSaveAs: '保存副本',
    modalNameLabel: '编排名称',
    modalFlowPlaceholder: '例如：USB 重新枚举回归',
    modalSave: '保存副本',
    modalCancel: '取消',
    modalClose: '关闭',
    modalLoad: '载入编排',
    loadHint: '选择一个已保存的编排载入画布；当前画布会被替换。',
    loadEmpty: '还没有保存过编排。用「更多 → 保存副本…」起名保存画布。',
    confirmClearTitle: '清空画布',
    confirmClearBody: '清空画布会移除所有积木，是否继续？',
    confirmClearOk: '清空画布',
    confirmLoadTitle: '载入编排',
    confirmLoadBody: '画布上的积木还没有保存为编排，载入会替换它们，且无法撤销；要保留它们，请先「保存副本…」。是否仍然载入？',
    confirmLoadOk: '仍然载入',
    confirmCancel: '取消',

    btnStart: '启动',
    btnPause: '暂停',
    btnResume: '继续',
    runStart: '从头执行',
    runResume: '继续',
    runStep: '执行一步',
    state_idle: '待机',
    state_running: '运行中',
    state_paused: '已暂停',
    state_stopped: '已中止',
    state_finished: '已完成',
    state_failed: '执行失败',
    stageIdle: '等待启动',
    stageChecking: '正在校验…',
    stagePreparing: '正在准备执行环境…',
    stageCheckPassed: '校验通过',
    stageCheckFailed: '校验未通过',
    stageStarting: '正在启动流程…',
    stageRunning: '正在执行流程',
    stagePaused: '已暂停 · 等待继续',
    verdictPending: '待判定',
    verdictPass: '通过',
    verdictFail: '未通过',
    verdictStopped: '已中止',
    toastValidationPassed: '校验通过 · {0} 块',
    toastValidationFailed: '流程未通过校验',
    validationHint: '请修正后再次校验',
    msgValidationFailed: '校验失败：',
    blockUnit: ' 块',
    remaining: '剩余 {0} 秒',
    toastFinished: '流程完成 · 结论：{0}',
    toastFailed: '执行失败：{0}',
    toastStopped: '流程已中止',
    toastSafety: '已对本次流程引用的通道执行紧急断电',
    // With no flow running the emergency off switches off every channel of
    // every hub, not only those of a flow.
    toastSafetyAll: '当前没有运行中的流程：已关闭所有设备的全部通道',
    // Until the hubs have confirmed the switch-offs.
    toastSafetyPending: '正在执行紧急断电，等待设备确认…',
    // Switch-offs sent, some of them not confirmed by their hub yet.
    toastSafetySent: '已对本次流程引用的通道发出紧急断电',
    toastSafetyAllSent: '当前没有运行中的流程：已对所有设备的全部通道发出断电',
    toastSafetyAwaitingHub: '；{0} 将在设备重新连接后断电',
    toastSafetyUnconfirmed: '；{0} 断电未被设备确认，设备应答后自动重发',
    // A switch-off a later switch of the channel took the place of: not sent,
    // or not what the channel holds now.
    toastSafetyReplaced: '；{0} 已被之后的切换取代',
    // A switch-off said to wait that can never be sent (its hub has no such
    // channel).
    toastSafetyAbandoned: '；{0} 断电无法送达设备，不再重发',
    // A switch-off said to wait that reached its hub later: the channel and
    // the time the hub confirmed it.
    toastSafetyDelivered: '；{0}已送达设备',
    deliveredAt: '{0}（{1}）',
    eventSwitchOffDelivered: '通道 {0} 断电已送达设备（{1}）',
    // The same for one the opposite switch took the place of (asked at {1}),
    // and for one that can never be sent.
    eventSwitchOffReplaced: '通道 {0} 断电已被之后的切换取代（{1}），不再重发',
    eventSwitchOffAbandoned: '通道 {0} 断电无法送达设备，不再重发',
    listSeparator: '、',

    reportKicker: '运行结果',
    reportTitle: '本次结果',
    reportEmptyTitle: '还没有运行结果',
    reportEmptyBody: '启动流程后，这里会记录判定、当前阶段、累计用时和完整事件。',
    reportStart: '启动流程',
    reportStatus: '状态',
    reportElapsed: '耗时',
    reportStartTime: '开始时间',
    colTime: '时间',
    colLevel: '级别',
    colStep: '步骤',
    colEvent: '事件',
    levelInfo: '信息',
    levelSuccess: '成功',
    levelWarning: '提醒',
    levelError: '错误',
    reportNoEvents: '本次运行没有可显示的事件。',
    exportJson: '导出 JSON',
    exportHint: '包含判定、状态、耗时、开始时间与完整事件',
    reportStatusFinished: '正常完成',
    reportStatusStopped: '用户中止',
    reportStatusFailed: '执行失败',
    reportStatusRunning: '运行中',
    seconds: ' 秒',
    toastNoReport: '还没有可导出的运行结果',
    noHistory: '本次会话还没有历史运行',

    unknownBlock: '未知积木',
  },
  en: {
    pageTitle: 'Flow Composer',
    pageKicker: 'USB device recovery test',
    flowNameLabel: 'Flow name',
    flowNamePlaceholder: 'Untitled flow',
    btnMore: 'More',
    btnCheck: 'Validate',
    btnResult: 'This result',
    btnHistory: 'History',
    btnSafety: 'Emergency off',
    safetyLabel: 'SAFETY',
    labelVerdict: 'Verdict',
    labelStage: 'Stage',
    labelElapsed: 'Elapsed',
    labelEvent: 'Event',
    eventNone: 'Not run yet',
    eventTimeNone: '--:--:--',
    toastNoBridge: 'Kernel not connected · restart the application',

    menuSaveNow: 'Save to current flow',
    menuSaveAs: 'Save copy…',
    menuLoad: 'Load flow…',
    menuSample: 'Load sample flow',
    menuClear: 'Clear canvas',
    catFlow: 'Flow',
    catAction: 'Channels',
    catTime: 'Timing',
    catAcquire: 'Acquire',
    catLogic: 'Logic',
    catVerdict: 'Verdict & Safety',
    shelfHint: 'Drag to canvas, or click to insert',
    emptyTitle: 'No blocks yet',
    emptyBody: 'Drag the first flow block from the shelf above, or load a sample flow.',
    emptySample: 'Load sample flow',
    emptyStart: 'Start with “Start flow”',
    saveIdle: 'Not saved',
    saveSaving: 'Saving…',
    saveAt: 'Saved {0}',
    saveRestored: 'Restored last flow',
    saveError: 'Save failed',
    toastSaved: 'Saved to current flow',
    toastSavedAs: 'Copy saved: {0}',
    toastLoaded: 'Flow loaded: {0}',
    toastFlowNotFound: 'Flow not found: {0}',
    toastEmptyName: 'Enter a flow name',
    toastBusyRun: 'Abort the running flow first',
    toastCleared: 'Canvas cleared',
    toastSample: 'Sample flow loaded',
    sampleName: 'USB channel recovery test',
    msgImportFailed: 'Load failed: {0}',
    msgRestoreFailed: 'Restore failed: {0}',
    msgRestoreRefused: 'The last flow was not loaded: its blocks do not offer {0}. Loading would put other values ' +
        'in their place; the file is unchanged{1}.',
    msgLoadRefused: 'Flow “{0}” was not loaded: its blocks do not offer {1}. Loading would put other values ' +
        'in their place; the file is unchanged.',
    msgRefusedCopy: ', and a copy was kept: {0}',
    refusedValue: '{1} “{2}” of {0} (offered: {3})',
    refusedNumber: '{1} “{2}” of {0} (a number)',
    refusedMore: ', and {0} more',
    itemSeparator: '; ',
    modalSaveAs: 'Save copy',
    modalNameLabel: 'Flow name',
    modalFlowPlaceholder: 'e.g. USB re-enumeration regression',
    modalSave: 'Save copy',
    modalCancel: 'Cancel',
    modalClose: 'Close',
    modalLoad: 'Load flow',
    loadHint: 'Select a saved flow to load into the canvas. The current canvas will be replaced.',
    loadEmpty: 'No saved flows yet. Use More → Save copy… to save the canvas under a name.',
    confirmClearTitle: 'Clear canvas',
    confirmClearBody: 'This removes all blocks from the canvas. Continue?',
    confirmClearOk: 'Clear canvas',
    confirmLoadTitle: 'Load flow',
    confirmLoadBody: 'The blocks on the canvas are not saved as a flow. Loading replaces them and cannot be undone; ' +
        'to keep them, use Save copy… first. Load anyway?',
    confirmLoadOk: 'Load anyway',
    confirmCancel: 'Cancel',

    btnStart: 'Start',
    btnPause: 'Pause',
    btnResume: 'Resume',
    runStart: 'Run from start',
    runResume: 'Resume',
    runStep: 'Run one block',
    state_idle: 'Idle',
    state_running: 'Running',
    state_paused: 'Paused',
    state_stopped: 'Aborted',
    state_finished: 'Finished',
    state_failed: 'Failed',
    stageIdle: 'Waiting to start',
    stageChecking: 'Validating…',
    stagePreparing: 'Preparing runtime…',
    stageCheckPassed: 'Validation passed',
    stageCheckFailed: 'Validation failed',
    stageStarting: 'Starting flow…',
    stageRunning: 'Running flow',
    stagePaused: 'Paused · waiting to resume',
    verdictPending: 'Pending',
    verdictPass: 'Passed',
    verdictFail: 'Failed',
    verdictStopped: 'Aborted',
    toastValidationPassed: 'Validation passed · {0} blocks',
    toastValidationFailed: 'Validation failed',
    validationHint: 'Fix the flow and validate again',
    msgValidationFailed: 'Validation failed: ',
    blockUnit: ' blocks',
    remaining: '{0}s remaining',
    toastFinished: 'Flow finished · verdict: {0}',
    toastFailed: 'Execution failed: {0}',
    toastStopped: 'Flow aborted',
    toastSafety: 'Emergency power-off applied to channels referenced by this flow',
    toastSafetyAll: 'No flow was running: every channel of every hub was switched off',
    toastSafetyPending: 'Emergency power-off in progress, waiting for the hubs to confirm…',
    toastSafetySent: 'Emergency power-off sent to the channels referenced by this flow',
    toastSafetyAllSent: 'No flow was running: power-off sent to every channel of every hub',
    toastSafetyAwaitingHub: '; {0} will be switched off once the hub reconnects',
    toastSafetyUnconfirmed: '; the hub has not confirmed switching off {0}, it is sent again once the hub answers',
    toastSafetyReplaced: '; {0} overtaken by a later switch',
    toastSafetyAbandoned: '; switching off {0} can never reach the hub, it is not sent again',
    toastSafetyDelivered: '; switching off {0} reached the hub',
    deliveredAt: '{0} ({1})',
    eventSwitchOffDelivered: 'Switching off channel {0} reached the hub ({1})',
    eventSwitchOffReplaced: 'Switching off channel {0} was overtaken by a later switch ({1}), it is not sent again',
    eventSwitchOffAbandoned: 'Switching off channel {0} can never reach the hub, it is not sent again',
    listSeparator: ', ',

    reportKicker: 'RUN REPORT',
    reportTitle: 'This result',
    reportEmptyTitle: 'No run result yet',
    reportEmptyBody: 'Start a flow and this drawer will record the verdict, stage, elapsed time and full event log.',
    reportStart: 'Start flow',
    reportStatus: 'Status',
    reportElapsed: 'Elapsed',
    reportStartTime: 'Started at',
    colTime: 'Time',
    colLevel: 'Level',
    colStep: 'Block',
    colEvent: 'Event',
    levelInfo: 'Info',
    levelSuccess: 'Success',
    levelWarning: 'Warning',
    levelError: 'Error',
    reportNoEvents: 'This run produced no displayable events.',
    exportJson: 'Export JSON',
    exportHint: 'Includes verdict, status, elapsed time, start time and the full event log',
    reportStatusFinished: 'Completed',
    reportStatusStopped: 'Stopped by user',
    reportStatusFailed: 'Failed',
    reportStatusRunning: 'Running',
    seconds: ' s',
    toastNoReport: 'No run result to export yet',
    noHistory: 'No runs in this session yet',

    unknownBlock: 'Unknown block',
  },
};

/* ==== Block set on the page ============================================ */

// Shelf categories in tab order.
const CATEGORIES = [
  {id: 'flow', label: 'catFlow', icon: 'flow',
    blocks: ['hub_start', 'controls_if', 'controls_repeat_ext', 'hub_repeat_forever']},
  {id: 'action', label: 'catAction', icon: 'bolt', blocks: ['hub_power']},
  {id: 'time', label: 'catTime', icon: 'clock', blocks: ['hub_wait', 'hub_wait_usb', 'hub_wait_until']},
  {id: 'acquire', label: 'catAcquire', icon: 'wave', blocks: ['hub_sensor', 'hub_usb_match', 'hub_channel_state']},
  {id: 'logic', label: 'catLogic', icon: 'logic',
    blocks: ['logic_compare', 'logic_operation', 'logic_negate', 'logic_boolean', 'math_number']},
  {id: 'verdict', label: 'catVerdict', icon: 'shield', blocks: ['hub_verdict', 'hub_safety_off']},
];

// Every block type the page knows: category, icon and its short label.
const BLOCK_META = {
  hub_start: {cat: 'flow', icon: 'play', zh: '启动流程', en: 'Start flow'},
  controls_if: {cat: 'flow', icon: 'branch', zh: '条件分支', en: 'If branch'},
  controls_repeat_ext: {cat: 'flow', icon: 'repeat', zh: '重复执行', en: 'Repeat'},
  hub_repeat_forever: {cat: 'flow', icon: 'infinity', zh: '循环执行', en: 'Loop'},
  hub_power: {cat: 'action', icon: 'bolt', zh: '通道电源', en: 'Channel power'},
  hub_wait: {cat: 'time', icon: 'clock', zh: '等待', en: 'Wait'},
  hub_wait_usb: {cat: 'time', icon: 'usbwait', zh: '等待 USB', en: 'Wait for USB'},
  hub_wait_until: {cat: 'time', icon: 'condition', zh: '条件成立后继续', en: 'Wait until condition'},
  hub_sensor: {cat: 'acquire', icon: 'wave', zh: '采样通道', en: 'Sample channel'},
  hub_usb_match: {cat: 'acquire', icon: 'usb', zh: 'USB 已枚举', en: 'USB enumerated'},
  hub_channel_state: {cat: 'acquire', icon: 'toggle', zh: '通道状态', en: 'Channel state'},
  logic_compare: {cat: 'logic', icon: 'compare', zh: '比较', en: 'Compare'},
  logic_operation: {cat: 'logic', icon: 'logic', zh: '逻辑运算', en: 'Logic operation'},
  logic_negate: {cat: 'logic', icon: 'not', zh: '取反', en: 'Not'},
  logic_boolean: {cat: 'logic', icon: 'boolean', zh: '布尔值', en: 'Boolean'},
  math_number: {cat: 'logic', icon: 'number', zh: '数字常量', en: 'Number'},
  hub_verdict: {cat: 'verdict', icon: 'check', zh: '提交结论', en: 'Submit verdict'},
  hub_safety_off: {cat: 'verdict', icon: 'shield', zh: '通道断电保护', en: 'Channel power-off protection'},
  hub_log: {cat: 'verdict', icon: 'note', zh: '记录事件', en: 'Record event'},
  hub_pass: {cat: 'verdict', icon: 'check', zh: '提交结论：通过', en: 'Submit verdict: pass'},
  hub_fail: {cat: 'verdict', icon: 'x', zh: '提交结论：未通过', en: 'Submit verdict: fail'},
};

const SAMPLE_FLOW = {
  blocks: {
    languageVersion: 0,
    blocks: [{
      type: 'hub_start',
      x: 80,
      y: 80,
      next: {block: {
        type: 'hub_power',
        fields: {CHANNEL: 'CH1', MODE: 'on'},
        next: {block: {
          type: 'hub_wait',
          fields: {SECONDS: 30},
          next: {block: {type: 'hub_verdict', fields: {RESULT: 'PASS'}}},
        }},
      }},
    }],
  },
};

/* ==== Icons ============================================================ */

// 24-unit line drawings, stroked in the current text colour.
const ICONS = {
  flow: ['M4 6h9', 'M4 12h15', 'M4 18h7', 'M16 9l3 3-3 3'],
  branch: ['M6 3v18', 'M6 8c0 5 12 3 12 8v2', 'M15 15l3 3 3-3'],
  repeat: ['M17 2l4 4-4 4', 'M3 11V9a3 3 0 0 1 3-3h15', 'M7 22l-4-4 4-4', 'M21 13v2a3 3 0 0 1-3 3H3'],
  infinity: ['M12 12c-2-2.7-4-4-6-4a4 4 0 0 0 0 8c2 0 4-1.3 6-4zm0 0c2 2.7 4 4 6 4a4 4 0 0 0 0-8c-2 0-4 1.3-6 4z'],
  bolt: ['M13 2L4 14h7l-1 8 9-12h-7z'],
  clock: ['M3 12a9 9 0 1 0 18 0 9 9 0 1 0-18 0', 'M12 7v5l3 3'],
  usbwait: ['M12 3v11', 'M9 6l3-3 3 3', 'M7 10v2l5 2 5-2v-2', 'M8 20a4 4 0 0 0 8 0'],
  condition: ['M12 3l9 9-9 9-9-9z', 'M12 8v5', 'M12 16v.5'],
  wave: ['M2 12h3l3-7 4 14 3-7h7'],
  usb: ['M12 2v15', 'M8 6l4-4 4 4', 'M12 13l-4-3V8', 'M12 11l4-3V6', 'M10 19a2 2 0 1 0 4 0 2 2 0 1 0-4 0'],
  toggle: ['M7 6h10a6 6 0 0 1 0 12H7A6 6 0 0 1 7 6z', 'M14 12a3 3 0 1 0 6 0 3 3 0 1 0-6 0'],
  logic: ['M4 6h6a6 6 0 0 1 0 12H4z', 'M16 12h4'],
  compare: ['M5 9h14', 'M5 15h14'],
  not: ['M4 9h16v6'],
  boolean: ['M3 12a9 9 0 1 0 18 0 9 9 0 1 0-18 0', 'M12 3v18'],
  number: ['M9 4L7 20', 'M17 4l-2 16', 'M4 9h16', 'M3 15h16'],
  check: ['M4 12l5 5L20 6'],
  x: ['M6 6l12 12', 'M18 6L6 18'],
  stop: ['M6 6h12v12H6z'],
  dash: ['M6 12h12'],
  report: ['M6 3h9l4 4v14H6z', 'M14 3v5h5', 'M9 12h7', 'M9 16h7'],
  shield: ['M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z'],
  note: ['M5 4h14v16H5z', 'M9 9h6', 'M9 13h6', 'M9 17h3'],
};

const SVG_NS = 'http://www.w3.org/2000/svg';

function makeIcon(name) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('data-name', ICONS[name] ? name : 'flow');
  for (const d of ICONS[name] || ICONS.flow) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

/* ==== Page state ======================================================= */

let bridge = null;
let booted = false;
let bootFallbackTimer = null;
let restoreAsked = false;
let workspace = null;
let lang = 'zh';
let blocklyMsgZh = null;

// Editing and saving.
let currentCategory = 'flow';
let insertCascade = 0;
let lastShelfDragEnd = 0;
let autosaveTimer = null;
let editCount = 0; // changes of the working flow so far
let storedEdits = 0; // how many of them the application has stored
let decoratePending = false;
let replaceCount = 0;
let scrollToOriginWhenSeen = false;
const openDialogs = new Map(); // dialog id -> element focused before it opened
let pendingAnswer = null; // what the question on show does when confirmed
// The flow document last loaded or saved as a copy: blocks a load may replace
// without asking, as they can be had again.
let keptFlow = null;
let toastTimer = null;
let toastText = '';
let nameErrorText = '';
let saveChipText = () => t('saveIdle');

// Run.
let runState = 'idle';
let busy = false;
let startPending = false; // a run was asked for and its first state has not come yet
let safetyStoppedRun = false; // an emergency off stopped the run whose report is still to come
let safetyNotice = null; // the last emergency off's notice (a page text)
// The last emergency off's switch-offs that waited, those a later switch
// took the place of, and those of the waiting ones that ended since: reached
// their hub, replaced by the opposite switch, or never to be sent:
// {stoppedRun, waiting, open, replaced, delivered, abandoned}.
let safetyOutcome = null;
let lastVerdict = '';
let lastReport = null;
let hasReport = false;
let runHistory = [];
let elapsedMs = 0;
let clockTimer = null;
let clockBase = 0;
let lastEventText = '';
let lastEventTime = '';
let stageSource = () => t('stageIdle');

// Report drawer.
let drawerOpen = false;
let displayedReport = null;
let focusBeforeDrawer = null;

// Time, replaceable by tests: a monotonic clock in milliseconds for the
// elapsed clock, the wall clock for time stamps, and the autosave's delay
// after the last edit.
let monotonicNow = () => performance.now();
let wallNow = () => new Date();
let autosaveDelayMs = 500;

const HISTORY_LIMIT = 8;
const REPLACE_GROUP = 'halvo-replace-';

/* ==== Small helpers ==================================================== */

function $(id) {
  return document.getElementById(id);
}

// The text of key in the current language, else in Chinese, else the key;
// "{0}", "{1}" ... become the arguments given. In one pass: an argument that
// holds "{1}" (a value from a flow file) stays as it is.
function t(key, ...args) {
  let text = TEXTS[lang][key];
  if (text === undefined) text = TEXTS.zh[key];
  if (text === undefined) text = key;
  return text.replace(/\{(\d+)\}/g, (place, i) => (args[i] === undefined ? place : String(args[i])));
}

// The same text for a place that keeps it on show (the save chip, the event
// line, a notice): looked up each time it is drawn, so that it follows a
// change of language at once.
function pageText(key, arg) {
  return () => t(key, arg);
}

// A text kept on show: a page text (a function) or a text that came from the
// application or the user, shown as it is.
function shownText(text) {
  return typeof text === 'function' ? text() : String(text);
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

function timeOfDay(date) {
  return pad2(date.getHours()) + ':' + pad2(date.getMinutes()) + ':' + pad2(date.getSeconds());
}

// Minutes and seconds with one decimal, rounded to tenths: 01:05.3.
function formatClock(ms) {
  const tenths = Math.max(0, Math.round(Number(ms) / 100)) || 0;
  const minutes = Math.floor(tenths / 600);
  const seconds = ((tenths % 600) / 10).toFixed(1);
  return pad2(minutes) + ':' + seconds.padStart(4, '0');
}

function numberOr0(value) {
  const n = Number(value);
  return typeof value !== 'boolean' && value !== null && value !== '' && isFinite(n) ? n : 0;
}

function errorText(e) {
  return e && e.message ? e.message : String(e);
}

function isTerminal(state) {
  return state === 'finished' || state === 'stopped' || state === 'failed';
}

function isActive(state) {
  return state === 'running' || state === 'paused';
}

function isSuccessText(reply) {
  return reply === '已保存' || reply === 'Saved';
}

function categoryOf(type) {
  const meta = BLOCK_META[type];
  const id = meta ? meta.cat : 'flow';
  return CATEGORIES.find((c) => c.id === id);
}

function blockLabel(type) {
  const meta = BLOCK_META[type];
  if (!meta) return t('unknownBlock');
  return lang === 'en' ? meta.en : meta.zh;
}

/* ==== Notices ========================================================== */

function showToast(text, kind) {
  const toast = $('toast');
  toastText = text;
  toast.textContent = shownText(text);
  toast.dataset.kind = kind || 'info';
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
  }, 3200);
}

function requireBridge() {
  if (bridge) return true;
  showToast(pageText('toastNoBridge'), 'error');
  return false;
}

/* ==== Theme ============================================================ */

const THEME_COLOURS = [
  'background', 'surface', 'surfaceRaised', 'surfaceSunken', 'border', 'borderStrong', 'tableGridline',
  'text', 'textSecondary', 'textDisabled', 'selection', 'accent', 'accentSoft', 'accentHover',
  'accentPressed', 'primary', 'primaryHover', 'primaryPressed', 'primaryText', 'success', 'warning',
  'error', 'successText', 'warningText', 'errorText', 'info', 'overlay', 'drawerShadow', 'blockSurface',
  'blockBorder', 'blockSelected', 'cat_flow', 'cat_action', 'cat_time', 'cat_acquire', 'cat_logic',
  'cat_verdict', 'gridMinor',
];

const THEME_SIZES = {
  headerHeight: '--header-h',
  categoryBarHeight: '--catbar-h',
  shelfHeight: '--shelf-h',
  telemetryHeight: '--telemetry-h',
  drawerWidth: '--drawer-w',
  verdictBadgeHeight: '--verdict-badge-h',
  elapsedFontSize: '--elapsed-size',
  shelfCardHeight: '--shelf-card-h',
  categoryAccentWidth: '--cat-accent-w',
  radiusControl: '--radius-control',
  radiusCard: '--radius-card',
  controlHeight: '--control-h',
  focusRingWidth: '--focus-ring',
};

function colourProperty(key) {
  if (key === 'tableGridline') return '--gridline';
  if (key === 'gridMinor') return '--grid';
  return '--' + key.replace(/_/g, '-').replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

function present(value) {
  return value !== undefined && value !== null && String(value) !== '';
}

function applyTheme(map) {
  if (!map || typeof map !== 'object') return;
  const root = document.documentElement;
  for (const key of THEME_COLOURS) {
    if (present(map[key])) root.style.setProperty(colourProperty(key), String(map[key]));
  }
  for (const [key, property] of Object.entries(THEME_SIZES)) {
    if (present(map[key]) && isFinite(Number(map[key]))) root.style.setProperty(property, Number(map[key]) + 'px');
  }
  if (present(map.fontFamily)) root.style.setProperty('--font-family', String(map.fontFamily));
  if (present(map.monoFamily)) {
    root.style.setProperty('--mono', '"' + String(map.monoFamily).replace(/["\\]/g, '') + '", Consolas, monospace');
  }
  if (present(map.theme)) root.dataset.theme = String(map.theme);
}

function reveal() {
  document.documentElement.classList.add('theme-ready');
}

/* ==== Language ========================================================= */

// The library's own texts (its context menu, its dialogs, the standard
// blocks) from its message pack of the language, the page's blocks' from
// their own table. The library reads them as it shows a menu or builds a block.
function setBlocklyLanguage(language) {
  if (!window.Blockly) return;
  if (!blocklyMsgZh) blocklyMsgZh = Object.assign({}, Blockly.Msg);
  Object.assign(Blockly.Msg, language === 'en' ? BLOCKLY_MSG_EN : blocklyMsgZh);
  HubBlocks.setMessages(language);
  // A menu or drop-down of the library open now keeps the texts it was built with.
  if (workspace) Blockly.hideChaff();
}

const MENU_TEXTS = {
  'save-now': 'menuSaveNow', 'save-as': 'menuSaveAs', 'load': 'menuLoad', 'sample': 'menuSample',
  'clear': 'menuClear', 'start': 'runStart', 'resume': 'runResume', 'step': 'runStep',
};

function applyStaticTexts() {
  document.title = 'halvoHub · ' + t('pageTitle');
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of document.querySelectorAll('[data-i18n-placeholder]')) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of document.querySelectorAll('[data-i18n-aria]')) {
    el.setAttribute('aria-label', t(el.dataset.i18nAria));
  }
  $('btnMore').textContent = t('btnMore') + ' ▾';
  for (const item of document.querySelectorAll('#moreMenu [data-action], #runMenu [data-action]')) {
    item.textContent = t(MENU_TEXTS[item.dataset.action]);
  }
}

function applyLanguage(value) {
  lang = value === 'en' ? 'en' : 'zh';
  document.documentElement.lang = lang === 'en' ? 'en' : 'zh-CN';
  setBlocklyLanguage(lang);
  applyStaticTexts();
  // The blocks first: the stage of a running block reads its new text.
  retranslateBlocks();
  renderCategoryTabs();
  renderShelf();
  updateControls();
  renderStateLabel();
  renderVerdict();
  renderElapsed();
  renderEvent();
  if (runState === 'idle') stageSource = () => t('stageIdle');
  renderStage();
  renderSaveState();
  renderNameError();
  const toast = $('toast');
  if (!toast.hidden) toast.textContent = shownText(toastText);
  if (!$('historyMenu').hidden) renderHistoryMenu();
  refreshEmptyCanvas();
  renderDrawer();
}

// Rebuilds every block so that it takes its texts from the message table.
function retranslateBlocks() {
  if (!workspace || workspace.getAllBlocks(false).length === 0) return;
  const state = Blockly.serialization.workspaces.save(workspace);
  replaceWorkspace(() => {
    workspace.clear();
    try {
      Blockly.serialization.workspaces.load(state, workspace);
    } catch (e) {
      setEvent(pageText('msgRestoreFailed', errorText(e)));
    }
  });
  scheduleDecorate();
}

/* ==== Start-up ========================================================= */

function boot() {
  bindUi();
  initBridge();
}

function initBridge() {
  const transport = window.qt && window.qt.webChannelTransport;
  if (!transport || typeof QWebChannel !== 'function') {
    bootWithoutBridge();
    return;
  }
  bootFallbackTimer = setTimeout(bootFallback, 2600);
  new QWebChannel(transport, (channel) => {
    const object = channel.objects.bridge;
    if (!object) return; // the fallback boots the page without it
    bridge = object;
    bridge.programOutput.connect(onProgramOutput);
    bridge.blockStarted.connect(onBlockStarted);
    bridge.runStateChanged.connect(setRunState);
    bridge.verdictChanged.connect(onVerdictChanged);
    bridge.waitProgress.connect(onWaitProgress);
    bridge.reportReady.connect(onReportReady);
    bridge.languageChanged.connect(applyLanguage);
    bridge.safetyOffSettled.connect(onSafetyOffSettled);
    bridge.switchOffEnded.connect(onSwitchOffEnded);
    bridge.theme((map) => {
      applyTheme(map);
      bridge.language((language) => {
        applyLanguage(language || 'zh');
        initBlockly();
        restoreOnce();
        finishBoot();
      });
    });
  });
}

function bootWithoutBridge() {
  reveal();
  applyLanguage('zh');
  initBlockly();
  finishBoot();
  showToast(pageText('toastNoBridge'), 'error');
}

function bootFallback() {
  bootFallbackTimer = null;
  if (booted) return;
  reveal();
  applyLanguage('zh');
  initBlockly();
  restoreOnce();
  finishBoot();
}

// The working flow and the flow list are fetched once, by whichever start-up
// path has the bridge first: a theme that answers after the fallback has
// booted the page must not load the stored flow over the canvas again.
function restoreOnce() {
  if (!bridge || restoreAsked) return;
  restoreAsked = true;
  restoreFlow();
  refreshFlowList(() => {});
}

function finishBoot() {
  if (booted) return;
  booted = true;
  clearTimeout(bootFallbackTimer);
  bootFallbackTimer = null;
  reveal();
  performance.mark('workspace-ready');
}

function initBlockly() {
  if (workspace) return;
  HubBlocks.define();
  const grid = getComputedStyle(document.documentElement).getPropertyValue('--grid').trim();
  workspace = Blockly.inject('blocklyDiv', {
    trashcan: true,
    renderer: 'geras',
    sounds: false,
    media: 'qrc:/blockly/media/',
    grid: {spacing: 24, length: 2, colour: grid || 'transparent', snap: false},
    zoom: {controls: true, wheel: true, startScale: 1.0, maxScale: 1.8, minScale: 0.4, scaleSpeed: 1.1},
    move: {scrollbars: false, drag: true, wheel: true},
  });
  workspace.addChangeListener(onWorkspaceChange);
  window.addEventListener('resize', () => {
    Blockly.svgResize(workspace);
    scrollToOriginWhenDue();
  });
  document.addEventListener('visibilitychange', scrollToOriginWhenDue);
  updateControls();
  refreshEmptyCanvas();
}

/* ==== Category tabs and shelf ========================================== */

function renderCategoryTabs() {
  const tabs = $('categoryTabs');
  tabs.replaceChildren();
  CATEGORIES.forEach((category, index) => {
    const active = category.id === currentCategory;
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.id = 'catTab-' + category.id;
    tab.className = 'cat-tab' + (active ? ' active' : '');
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-selected', String(active));
    tab.setAttribute('aria-controls', 'shelfBlocks');
    tab.tabIndex = active ? 0 : -1;
    tab.style.setProperty('--tab-colour', 'var(--cat-' + category.id + ')');
    const label = document.createElement('span');
    label.textContent = t(category.label);
    tab.append(makeIcon(category.icon), label);
    tab.addEventListener('click', () => selectCategory(category.id));
    tab.addEventListener('keydown', (e) => onTabKey(e, index));
    tabs.appendChild(tab);
  });
}

function onTabKey(e, index) {
  const count = CATEGORIES.length;
  let next = -1;
  if (e.key === 'ArrowRight') next = (index + 1) % count;
  else if (e.key === 'ArrowLeft') next = (index - 1 + count) % count;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = count - 1;
  if (next < 0) return;
  e.preventDefault();
  selectCategory(CATEGORIES[next].id);
}

function selectCategory(id) {
  currentCategory = id;
  renderCategoryTabs();
  renderShelf();
  $('catTab-' + id).focus();
}

function renderShelf() {
  const category = CATEGORIES.find((c) => c.id === currentCategory);
  $('shelfTitle').textContent = t(category.label);
  const area = $('shelfBlocks');
  area.setAttribute('aria-labelledby', 'catTab-' + category.id);
  area.replaceChildren(...category.blocks.map((type) => makeShelfCard(type, category)));
}

function makeShelfCard(type, category) {
  const card = document.createElement('button');
  card.type = 'button';
  card.className = 'shelf-card';
  card.dataset.type = type;
  card.title = blockLabel(type);
  card.style.setProperty('--card-colour', 'var(--cat-' + category.id + ')');
  const meta = BLOCK_META[type];
  const label = document.createElement('span');
  label.className = 'card-label';
  label.textContent = blockLabel(type);
  const chip = document.createElement('span');
  chip.className = 'card-chip';
  chip.textContent = t(category.label);
  card.append(makeIcon(meta ? meta.icon : category.icon), label, chip);
  card.addEventListener('click', () => {
    // The click that ends a drag from this card inserts nothing.
    if (Date.now() - lastShelfDragEnd < 300) return;
    insertBlock(type);
  });
  card.addEventListener('pointerdown', (e) => beginShelfDrag(e, card, type));
  return card;
}

function overCanvas(x, y) {
  const r = $('canvasWrap').getBoundingClientRect();
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

function beginShelfDrag(e, card, type) {
  if (e.button !== 0) return;
  const startX = e.clientX;
  const startY = e.clientY;
  let ghost = null;
  try {
    card.setPointerCapture(e.pointerId);
  } catch (_) {
    // A pointer the browser does not track (a synthetic one) is followed
    // through the window's listeners below all the same.
  }
  const onMove = (ev) => {
    if (!ghost) {
      if (Math.abs(ev.clientX - startX) <= 4 && Math.abs(ev.clientY - startY) <= 4) return;
      const rect = card.getBoundingClientRect();
      ghost = card.cloneNode(true);
      ghost.classList.add('shelf-ghost');
      ghost.style.width = rect.width + 'px';
      ghost.style.height = rect.height + 'px';
      document.body.appendChild(ghost);
      card.classList.add('dragging');
      $('dropHint').hidden = false;
    }
    ghost.style.left = ev.clientX - ghost.offsetWidth / 2 + 'px';
    ghost.style.top = ev.clientY - ghost.offsetHeight / 2 + 'px';
    $('canvasWrap').classList.toggle('drop-target', overCanvas(ev.clientX, ev.clientY));
  };
  const onEnd = (ev) => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onEnd);
    window.removeEventListener('pointercancel', onEnd);
    if (!ghost) return;
    lastShelfDragEnd = Date.now();
    ghost.remove();
    card.classList.remove('dragging');
    $('canvasWrap').classList.remove('drop-target');
    $('dropHint').hidden = true;
    if (workspace && overCanvas(ev.clientX, ev.clientY)) insertBlockAt(type, ev.clientX, ev.clientY);
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onEnd);
  window.addEventListener('pointercancel', onEnd);
}

// Near the middle of the view; six inserts in a row step down and right,
// the seventh starts over.
function insertBlock(type) {
  if (!workspace) return;
  const view = workspace.getMetricsManager().getViewMetrics(true);
  const step = (insertCascade % 6) * 16;
  insertCascade += 1;
  placeBlock(type, view.left + view.width / 2 - 80 + step, view.top + view.height / 2 - 24 + step);
}

function insertBlockAt(type, clientX, clientY) {
  let point = null;
  try {
    point = Blockly.utils.svgMath.screenToWsCoordinates(workspace, new Blockly.utils.Coordinate(clientX, clientY));
  } catch (_) {
    point = null;
  }
  if (!point || !isFinite(point.x) || !isFinite(point.y)) {
    insertBlock(type);
    return;
  }
  placeBlock(type, point.x, point.y);
}

function placeBlock(type, x, y) {
  const state = HubBlocks.template(type);
  state.x = x;
  state.y = y;
  const block = Blockly.serialization.blocks.append(state, workspace);
  block.moveTo(new Blockly.utils.Coordinate(x, y));
  scheduleDecorate();
  refreshEmptyCanvas();
  markDirtyAndScheduleSave();
}

function refreshEmptyCanvas() {
  $('canvasEmpty').hidden = !workspace || workspace.getTopBlocks(false).length > 0;
}

/* ==== Block decoration ================================================= */

function scheduleDecorate() {
  if (decoratePending || !workspace) return;
  decoratePending = true;
  requestAnimationFrame(() => {
    decoratePending = false;
    decorateAll();
  });
}

function categoryDefs() {
  const svg = workspace.getParentSvg();
  let defs = svg.querySelector(':scope > defs.blockly-cat-defs');
  if (!defs) {
    defs = document.createElementNS(SVG_NS, 'defs');
    defs.setAttribute('class', 'blockly-cat-defs');
    svg.insertBefore(defs, svg.firstChild);
  }
  return defs;
}

function clipIdOf(block) {
  return 'catclip-' + block.id.replace(/[^A-Za-z0-9_-]/g, '_');
}

function decorateAll() {
  if (!workspace) return;
  const defs = categoryDefs();
  const blocks = workspace.getAllBlocks(false);
  const live = new Set(blocks.map(clipIdOf));
  for (const clip of Array.from(defs.children)) {
    if (!live.has(clip.id)) clip.remove();
  }
  for (const block of blocks) decorateBlock(block, defs);
}

// A coloured edge on the left of the block in its category's colour, cut
// to the block's outline.
function decorateBlock(block, defs) {
  const root = block.getSvgRoot();
  const outline = block.pathObject && block.pathObject.svgPath;
  if (!root || !outline) return;
  root.setAttribute('data-cat', categoryOf(block.type).id);
  const clipId = clipIdOf(block);
  let clip = defs.querySelector('#' + clipId);
  if (!clip) {
    clip = document.createElementNS(SVG_NS, 'clipPath');
    clip.id = clipId;
    clip.appendChild(document.createElementNS(SVG_NS, 'path'));
    defs.appendChild(clip);
  }
  clip.firstChild.setAttribute('d', outline.getAttribute('d') || '');
  let edge = root.querySelector(':scope > rect.cat-edge');
  if (!edge) {
    edge = document.createElementNS(SVG_NS, 'rect');
    edge.setAttribute('class', 'cat-edge');
    edge.setAttribute('x', '0');
    edge.setAttribute('y', '0');
    edge.setAttribute('width', '4');
    edge.setAttribute('rx', '2');
    edge.setAttribute('clip-path', 'url(#' + clipId + ')');
    // Right above the outline, so that the blocks nested in this one draw over it.
    outline.after(edge);
  }
  edge.setAttribute('height', String(block.height || 24));
}

/* ==== Editing and saving =============================================== */

// The page replaces the canvas itself (restore, load, sample, language):
// the change events of that replacement carry this group and are no edit,
// and none of them enters the undo history.
function replaceWorkspace(change) {
  replaceCount += 1;
  const recordUndo = Blockly.Events.getRecordUndo();
  Blockly.Events.setGroup(REPLACE_GROUP + replaceCount);
  Blockly.Events.setRecordUndo(false);
  try {
    change();
  } finally {
    Blockly.Events.setRecordUndo(recordUndo);
    Blockly.Events.setGroup(false);
  }
}

function onWorkspaceChange(e) {
  if (e.isUiEvent) return;
  scheduleDecorate();
  refreshEmptyCanvas();
  if (typeof e.group === 'string' && e.group.startsWith(REPLACE_GROUP)) return;
  markDirtyAndScheduleSave();
}

function flowDocument() {
  return workspace ? JSON.stringify(Blockly.serialization.workspaces.save(workspace)) : '{}';
}

function setSaveState(kind, text) {
  $('saveState').dataset.kind = kind;
  saveChipText = text;
  renderSaveState();
}

function renderSaveState() {
  $('saveStateText').textContent = shownText(saveChipText);
}

// The chip after a save that has just succeeded.
function markSaved() {
  setSaveState('saved', pageText('saveAt', timeOfDay(wallNow())));
}

function markDirtyAndScheduleSave() {
  editCount += 1;
  setSaveState('dirty', pageText('saveIdle'));
  clearTimeout(autosaveTimer);
  autosaveTimer = setTimeout(() => {
    autosaveTimer = null;
    saveNow(false);
  }, autosaveDelayMs);
}

function saveNow(feedback) {
  if (!bridge) {
    setSaveState('error', pageText('toastNoBridge'));
    showToast(pageText('toastNoBridge'), 'error');
    return;
  }
  clearTimeout(autosaveTimer);
  autosaveTimer = null;
  setSaveState('saving', pageText('saveSaving'));
  const editsSaved = editCount;
  bridge.saveFlow(flowDocument(), $('flowName').value.trim(), (reply) => {
    if (isSuccessText(reply)) {
      storedEdits = Math.max(storedEdits, editsSaved);
      // An edit made while this save was on its way waits for its own save.
      if (editCount === editsSaved) markSaved();
      if (feedback) showToast(pageText('toastSaved'), 'success');
    } else {
      const text = reply ? String(reply) : pageText('saveError');
      setSaveState('error', text);
      if (feedback) showToast(text, 'error');
    }
  });
}

// The working flow when it holds changes the application has not stored, as
// {json, name}; null otherwise. Whoever takes it stores it (the application
// closing, or the page going away), so the page counts it as stored and its
// pending autosave is dropped.
function takeUnsavedWorkingFlow() {
  if (!workspace || editCount === storedEdits) return null;
  clearTimeout(autosaveTimer);
  autosaveTimer = null;
  storedEdits = editCount;
  return {json: flowDocument(), name: $('flowName').value.trim()};
}

function restoreFlow() {
  if (!bridge) return;
  bridge.loadFlow((reply) => {
    if (isRefused(reply)) {
      // As with no working flow: an empty canvas and no name, until an edit.
      setSaveState('idle', pageText('saveIdle'));
      const copy = reply.copy ? String(reply.copy) : '';
      tellRefused(() => t('msgRestoreRefused', refusedValuesText(reply), copy ? t('msgRefusedCopy', copy) : ''));
      return;
    }
    const json = reply && typeof reply.json === 'string' ? reply.json : '';
    if (!json) {
      setSaveState('idle', pageText('saveIdle'));
      return;
    }
    if (!loadWorkspaceFromJson(json)) {
      setSaveState('idle', pageText('saveIdle'));
      return;
    }
    if (reply.name) $('flowName').value = String(reply.name);
    setSaveState('saved', pageText('saveRestored'));
  });
}

const REFUSED_SHOWN = 3;

// A stored flow that the application hands over without its document, as it
// holds values its blocks do not offer (see BridgeObject::loadFlow): the
// editor would load each as another, CH1 where the file says CH5 (a
// drop-down's first option) or 1 s where it says "abc" (a number field's
// default), and the flow would run so.
function isRefused(reply) {
  return !!reply && Array.isArray(reply.refused) && reply.refused.length > 0;
}

// Those values, as the current language names them.
function refusedValuesText(reply) {
  const items = reply.refused.slice(0, REFUSED_SHOWN).map((v) => {
    // A number field without limits offers any number.
    const options = (Array.isArray(v.options) ? v.options : []).map(String);
    return t(options.length ? 'refusedValue' : 'refusedNumber', String(v.type), String(v.field), String(v.value),
        options.join(t('listSeparator')));
  });
  const count = Math.max(numberOr0(reply.refusedCount), reply.refused.length);
  return items.join(t('itemSeparator')) + (count > items.length ? t('refusedMore', count - items.length) : '');
}

// Tells that a flow was not loaded: in the event line, which keeps it, and in
// a notice. The canvas and the working flow stay as they were.
function tellRefused(text) {
  setEvent(text);
  showToast(text, 'error');
}

// Replaces the canvas with a flow document; false when the library could not
// load it (the canvas is then empty).
function loadWorkspaceFromJson(text) {
  let failure = null;
  replaceWorkspace(() => {
    workspace.clear();
    if (!text) return;
    try {
      Blockly.serialization.workspaces.load(JSON.parse(text), workspace);
    } catch (e) {
      failure = e;
      workspace.clear();
    }
  });
  // Another flow starts an undo history of its own: the edits of the one it
  // replaces must not come back beside it. This also drops the edits the
  // editor has not handed to its history yet.
  workspace.clearUndo();
  scrollToOrigin();
  scheduleDecorate();
  refreshEmptyCanvas();
  resetRunResult();
  // Told after the reset, which empties the event line.
  if (failure) {
    const message = pageText('msgImportFailed', errorText(failure));
    setEvent(message);
    showToast(message, 'error');
  }
  return !failure;
}

// The page of a view not shown yet (the window starts on another page) has a
// token size, and a view not laid out yet no room at all; at either the
// library keeps the view near the blocks instead of at the origin. A flow
// loaded then is scrolled there again once the page is seen with room.
function scrollToOrigin() {
  workspace.scroll(0, 0);
  scrollToOriginWhenSeen = document.visibilityState === 'hidden' || !viewHasRoom();
}

function viewHasRoom() {
  const view = workspace.getMetricsManager().getViewMetrics();
  return view.width > 0 && view.height > 0;
}

function scrollToOriginWhenDue() {
  if (document.visibilityState !== 'visible' || !scrollToOriginWhenSeen) return;
  Blockly.svgResize(workspace);
  if (!viewHasRoom()) return;
  scrollToOriginWhenSeen = false;
  workspace.scroll(0, 0);
}

function refreshFlowList(done) {
  if (!bridge) {
    done([]);
    return;
  }
  bridge.listFlows((names) => done(Array.isArray(names) ? names.map(String) : []));
}

// A document's text with the keys of every object in order: the same flow
// as the library writes it and as the application hands it back.
function canonicalJson(value) {
  if (Array.isArray(value)) return '[' + value.map(canonicalJson).join(',') + ']';
  if (value && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((key) => JSON.stringify(key) + ':' + canonicalJson(value[key]))
        .join(',') + '}';
  }
  return JSON.stringify(value);
}

function sameFlow(json, other) {
  try {
    return canonicalJson(JSON.parse(json)) === canonicalJson(JSON.parse(other));
  } catch (_) {
    return false;
  }
}

// Tells then(true) when a load may replace the canvas without losing blocks:
// there are none, they are those last loaded or saved as a copy, or those of
// the saved flow the header names (the working flow restored at start).
function canvasIsKept(then) {
  if (workspace.getAllBlocks(false).length === 0 || flowDocument() === keptFlow) {
    then(true);
    return;
  }
  const name = $('flowName').value.trim();
  if (!bridge || !name) {
    then(false);
    return;
  }
  bridge.loadFlowByName(name, (reply) => {
    then(!!reply && typeof reply.json === 'string' && sameFlow(reply.json, flowDocument()));
  });
}

// A load starts a fresh undo history and the working flow is stored over at
// once: blocks kept nowhere else are replaced only when the user confirms.
function replaceCanvasWhenKept(load) {
  canvasIsKept((kept) => {
    if (kept) load();
    else ask('load', load);
  });
}

function loadSample() {
  if (!workspace) return;
  if (isActive(runState)) {
    showToast(pageText('toastBusyRun'), 'warning');
    return;
  }
  replaceCanvasWhenKept(() => {
    loadWorkspaceFromJson(JSON.stringify(SAMPLE_FLOW));
    keptFlow = flowDocument();
    $('flowName').value = t('sampleName');
    markDirtyAndScheduleSave();
    showToast(pageText('toastSample'), 'success');
  });
}

// The questions of the confirm dialog: the text keys of its title, its text
// and its confirming button.
const QUESTIONS = {
  clear: ['confirmClearTitle', 'confirmClearBody', 'confirmClearOk'],
  load: ['confirmLoadTitle', 'confirmLoadBody', 'confirmLoadOk'],
};

// Asks the question; answer() runs when the user confirms it.
function ask(question, answer) {
  ['confirmTitle', 'confirmBody', 'btnConfirmOk'].forEach((id, index) => {
    // Kept by key, so that the texts follow a change of language.
    $(id).dataset.i18n = QUESTIONS[question][index];
    $(id).textContent = t($(id).dataset.i18n);
  });
  pendingAnswer = answer;
  openDialog('confirmModal', 'btnConfirmCancel');
}

function confirmQuestion() {
  const answer = pendingAnswer;
  closeDialog('confirmModal');
  if (answer) answer();
}

function askClear() {
  if (!workspace) return;
  if (isActive(runState)) {
    showToast(pageText('toastBusyRun'), 'warning');
    return;
  }
  ask('clear', clearCanvas);
}

function clearCanvas() {
  workspace.clear();
  resetRunResult();
  markDirtyAndScheduleSave();
  refreshEmptyCanvas();
  showToast(pageText('toastCleared'), 'success');
}

function showNameError(text) {
  nameErrorText = text;
  renderNameError();
}

function renderNameError() {
  const line = $('flowNameError');
  line.textContent = shownText(nameErrorText);
  line.hidden = !line.textContent;
}

function openSaveAs() {
  showNameError('');
  $('modalFlowName').value = $('flowName').value;
  openDialog('flowNameModal', 'modalFlowName', true);
}

function confirmSaveAs() {
  if (!requireBridge()) return;
  const field = $('modalFlowName');
  const name = field.value.trim();
  if (!name) {
    showNameError(pageText('toastEmptyName'));
    field.focus();
    return;
  }
  const flow = flowDocument();
  bridge.saveFlowNamed(flow, name, (reply) => {
    if (!isSuccessText(reply)) {
      showNameError(reply ? String(reply) : pageText('saveError'));
      return;
    }
    keptFlow = flow;
    closeDialog('flowNameModal');
    $('flowName').value = name;
    markSaved();
    showToast(pageText('toastSavedAs', name), 'success');
    refreshFlowList(() => {});
  });
}

function openLoad() {
  if (isActive(runState)) {
    showToast(pageText('toastBusyRun'), 'warning');
    return;
  }
  refreshFlowList((names) => {
    const list = $('loadList');
    list.replaceChildren();
    for (const name of names) {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'load-item';
      item.setAttribute('role', 'listitem');
      const label = document.createElement('span');
      label.className = 'load-name';
      label.textContent = name;
      const note = document.createElement('span');
      note.className = 'load-note';
      note.dataset.i18n = 'menuLoad';
      note.textContent = t('menuLoad');
      item.append(label, note);
      item.addEventListener('click', () => loadNamedFlow(name));
      list.appendChild(item);
    }
    $('loadEmpty').hidden = names.length > 0;
    openDialog('loadModal', 'btnLoadClose');
  });
}

function loadNamedFlow(name) {
  if (isActive(runState)) {
    showToast(pageText('toastBusyRun'), 'warning');
    return;
  }
  if (!requireBridge()) return;
  bridge.loadFlowByName(name, (reply) => {
    if (isRefused(reply)) {
      tellRefused(() => t('msgLoadRefused', name, refusedValuesText(reply)));
      return;
    }
    const json = reply && typeof reply.json === 'string' ? reply.json : '';
    if (!json) {
      showToast(pageText('toastFlowNotFound', name), 'error');
      return;
    }
    replaceCanvasWhenKept(() => {
      closeDialog('loadModal');
      // A document the library refuses has already been reported; it must not
      // be announced as loaded, nor replace the stored working flow.
      if (!loadWorkspaceFromJson(json)) return;
      keptFlow = flowDocument();
      $('flowName').value = reply.name ? String(reply.name) : name;
      markSaved();
      showToast(pageText('toastLoaded', name), 'success');
      // A change of the working flow until the application has stored it.
      editCount += 1;
      saveNow(false);
    });
  });
}

/* ==== Menus and dialogs ================================================ */

const MENUS = [['btnMore', 'moreMenu'], ['btnRunMenu', 'runMenu'], ['btnHistory', 'historyMenu']];

function closeMenus() {
  for (const [button, menu] of MENUS) {
    $(menu).hidden = true;
    $(button).setAttribute('aria-expanded', 'false');
  }
}

function toggleMenu(buttonId, menuId) {
  const menu = $(menuId);
  const wasOpen = !menu.hidden;
  closeMenus();
  if (wasOpen) return;
  menu.hidden = false;
  $(buttonId).setAttribute('aria-expanded', 'true');
  const first = Array.from(menu.querySelectorAll('button')).find((b) => !b.disabled);
  if (first) first.focus();
}

function openDialog(id, focusId, selectText) {
  openDialogs.set(id, document.activeElement);
  $(id).hidden = false;
  setTimeout(() => {
    const target = $(focusId);
    target.focus();
    if (selectText) target.select();
  }, 0);
}

function closeDialog(id) {
  const dialog = $(id);
  if (dialog.hidden) return;
  dialog.hidden = true;
  if (id === 'confirmModal') pendingAnswer = null;
  const previous = openDialogs.get(id);
  openDialogs.delete(id);
  if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
}

/* ==== Run control and telemetry ======================================== */

function updateControls() {
  const active = isActive(runState);
  $('btnCheck').disabled = active || busy;
  const run = $('btnRun');
  run.textContent = runState === 'running' ? t('btnPause') : runState === 'paused' ? t('btnResume') : t('btnStart');
  run.disabled = busy;
  $('btnRunMenu').disabled = busy;
  $('btnStop').hidden = !active;
  const items = {};
  for (const item of document.querySelectorAll('#runMenu [data-action]')) items[item.dataset.action] = item;
  items.start.disabled = active || busy;
  items.resume.disabled = runState !== 'paused' || busy;
  items.step.disabled = busy;
  $('btnReportEmptyStart').disabled = active || busy;
  if (workspace && workspace.isReadOnly() !== active) workspace.setIsReadOnly(active);
}

function setBusy(value) {
  busy = value;
  $('telemetry').dataset.busy = String(value);
  updateControls();
}

function setStage(source) {
  stageSource = source;
  renderStage();
}

function renderStage() {
  $('stageText').textContent = stageSource();
}

function renderStateLabel() {
  const key = 'state_' + runState;
  $('stateText').textContent = TEXTS.zh[key] !== undefined ? t(key) : runState;
}

function renderElapsed() {
  $('elapsedText').textContent = formatClock(elapsedMs);
}

function renderEvent() {
  $('eventTime').textContent = lastEventTime || t('eventTimeNone');
  const text = $('eventText');
  text.textContent = shownText(lastEventText) || t('eventNone');
  // The line cuts a long text; its tool tip holds the whole.
  text.title = text.textContent;
}

function setEvent(text) {
  lastEventText = text;
  lastEventTime = timeOfDay(wallNow());
  renderEvent();
}

const VERDICTS = {
  pass: {text: 'verdictPass', icon: 'check'},
  fail: {text: 'verdictFail', icon: 'x'},
  stopped: {text: 'verdictStopped', icon: 'stop'},
  pending: {text: 'verdictPending', icon: 'dash'},
};

function verdictKind(verdict) {
  if (verdict === 'PASS') return 'pass';
  if (verdict === 'FAIL') return 'fail';
  if (verdict === 'stopped') return 'stopped';
  return 'pending';
}

function verdictBadgeText(verdict) {
  return t(VERDICTS[verdictKind(verdict)].text);
}

function renderVerdict() {
  const kind = verdictKind(lastVerdict);
  $('verdictBadge').dataset.kind = kind;
  $('verdictIcon').replaceChildren(makeIcon(VERDICTS[kind].icon));
  $('verdictText').textContent = t(VERDICTS[kind].text);
}

function clearProgress() {
  $('telemetry').dataset.hasProgress = 'false';
  $('progressFill').style.width = '0%';
}

function highlight(blockId) {
  if (workspace) workspace.highlightBlock(blockId);
}

function startClock() {
  clearInterval(clockTimer);
  clockBase = monotonicNow() - elapsedMs;
  clockTimer = setInterval(tickClock, 100);
  renderElapsed();
}

function tickClock() {
  elapsedMs = monotonicNow() - clockBase;
  renderElapsed();
}

function stopClock() {
  if (clockTimer !== null) {
    clearInterval(clockTimer);
    clockTimer = null;
    elapsedMs = monotonicNow() - clockBase;
  }
  renderElapsed();
}

function setRunState(state) {
  const previous = runState;
  runState = String(state);
  startPending = false;
  $('telemetry').dataset.state = runState;
  renderStateLabel();
  if (runState === 'running') {
    if (previous !== 'paused') elapsedMs = 0;
    startClock();
    if (!hasReport || !isActive(previous)) setStage(() => t('stageRunning'));
  } else if (runState === 'paused') {
    stopClock();
    setStage(() => t('stagePaused'));
  } else if (isTerminal(runState)) {
    stopClock();
    clearProgress();
    const key = 'state_' + runState;
    setStage(() => t(key));
    highlight(null);
  } else if (runState === 'idle') {
    // Also what a stop answers when no run is left: whatever this page still
    // showed of a run goes.
    stopClock();
    elapsedMs = 0;
    renderElapsed();
    clearProgress();
    setStage(() => t('stageIdle'));
    highlight(null);
  }
  updateControls();
}

// The category of the block and its one-line text as the library renders it.
function blockStage(blockId) {
  const block = workspace && workspace.getBlockById(blockId);
  if (!block) return t('stageRunning');
  const label = t(categoryOf(block.type).label);
  let text = block.toString().replace(/\s+/g, ' ').trim();
  if (text.length > 60) text = text.slice(0, 59).trimEnd() + '…';
  return text ? label + ' · ' + text : label;
}

function onBlockStarted(blockId) {
  if (!workspace) return;
  const id = String(blockId);
  if (workspace.getBlockById(id)) {
    highlight(id);
    setStage(() => blockStage(id));
  } else {
    setStage(() => t('stageRunning'));
  }
  clearProgress();
}

function onWaitProgress(detail, remainingSec, totalSec) {
  const remaining = numberOr0(remainingSec);
  const total = numberOr0(totalSec);
  const ratio = Math.min(1, Math.max(0, total > 0 ? 1 - remaining / total : 0));
  $('telemetry').dataset.hasProgress = 'true';
  $('progressFill').style.width = (ratio * 100).toFixed(1) + '%';
  const text = detail === undefined || detail === null ? '' : String(detail);
  setStage(() => text + ' · ' + t('remaining', remaining.toFixed(1)));
}

function onVerdictChanged(verdict) {
  lastVerdict = verdict === undefined || verdict === null ? '' : String(verdict);
  renderVerdict();
}

function onProgramOutput(text) {
  // Told before any run state: the bridge refused the run.
  if (startPending && !isActive(runState)) startPending = false;
  setEvent(text === undefined || text === null ? '' : text);
}

function onReportReady(report) {
  if (!report || typeof report !== 'object' || Object.keys(report).length === 0) return;
  lastReport = report;
  hasReport = true;
  runHistory.unshift(report);
  if (runHistory.length > HISTORY_LIMIT) runHistory.length = HISTORY_LIMIT;
  if (present(report.elapsed)) {
    stopClock();
    elapsedMs = numberOr0(report.elapsed) * 1000;
    renderElapsed();
  }
  onVerdictChanged(report.verdict);
  clearProgress();
  highlight(null);
  const verdict = lastVerdict;
  let notice = null;
  if (runState === 'finished') {
    setStage(() => t('state_finished') + ' · ' + verdictBadgeText(lastVerdict));
    notice = [() => t('toastFinished', verdictBadgeText(verdict)), 'success'];
  } else if (runState === 'failed') {
    const reason = present(report.errorReason) ? String(report.errorReason) : '';
    if (reason) setStage(() => t('state_failed') + ' · ' + reason);
    notice = [() => t('toastFailed', reason || t('state_failed')), 'error'];
  } else if (runState === 'stopped') {
    setStage(() => t('state_stopped'));
    notice = [pageText('toastStopped'), 'warning'];
  }
  if (safetyStoppedRun) {
    // The run ended by the emergency off: its notice stays the one shown.
    safetyStoppedRun = false;
    notice = [safetyNotice || pageText('toastSafetyPending'), 'warning'];
  }
  if (notice) showToast(notice[0], notice[1]);
  if (drawerOpen) {
    displayedReport = report;
    renderDrawer();
  }
}

function resetRunTelemetry() {
  stopClock();
  elapsedMs = 0;
  renderElapsed();
  clearProgress();
  onVerdictChanged('');
  setStage(() => t('stageIdle'));
  highlight(null);
}

// After a load or a clear: the canvas holds another flow now. The history stays.
function resetRunResult() {
  lastReport = null;
  hasReport = false;
  runState = 'idle';
  startPending = false;
  safetyStoppedRun = false;
  resetRunTelemetry();
  lastEventText = '';
  lastEventTime = '';
  $('telemetry').dataset.state = 'idle';
  renderStateLabel();
  renderEvent();
  updateControls();
}

function showCheckFailure(reply) {
  const errors = (Array.isArray(reply.errors) ? reply.errors : []).map(String).join('；');
  setStage(() => t('stageCheckFailed'));
  showToast(() => t('toastValidationFailed') + '：' + errors + '。' + t('validationHint'), 'error');
  setEvent(() => t('msgValidationFailed') + errors + '。' + t('validationHint'));
}

// Asks the bridge to check the flow on the next turn; then(reply) when valid.
function checkThen(stage, then) {
  if (!requireBridge()) return;
  setBusy(true);
  setStage(() => t(stage));
  setTimeout(() => {
    bridge.checkFlow(flowDocument(), (reply) => {
      setBusy(false);
      const result = reply && typeof reply === 'object' ? reply : {};
      if (result.valid === false) {
        showCheckFailure(result);
        return;
      }
      then(result);
    });
  }, 0);
}

function checkProgram() {
  checkThen('stageChecking', (result) => {
    const count = result.blockCount === undefined ? 0 : result.blockCount;
    setStage(() => t('stageCheckPassed') + ' · ' + count + t('blockUnit'));
    showToast(pageText('toastValidationPassed', count), 'success');
  });
}

function startRun(stepped) {
  checkThen('stagePreparing', () => {
    resetRunTelemetry();
    setStage(() => t('stageStarting'));
    startPending = true;
    safetyStoppedRun = false;
    if (stepped) bridge.runFlowStep(flowDocument());
    else bridge.runFlow(flowDocument());
  });
}

function runProgram() {
  startRun(false);
}

function runProgramStep() {
  startRun(true);
}

function callBridge(method) {
  if (requireBridge()) bridge[method]();
}

function onRunButton() {
  if (runState === 'running') callBridge('pauseFlow');
  else if (runState === 'paused') callBridge('resumeFlow');
  else runProgram();
}

function onRunMenu(action) {
  closeMenus();
  if (action === 'start') {
    if (!isActive(runState) && !busy) runProgram();
  } else if (action === 'resume') {
    if (runState === 'paused') callBridge('resumeFlow');
  } else if (action === 'step') {
    if (isActive(runState)) callBridge('stepFlow');
    else if (!busy) runProgramStep();
  }
}

function showSafety(text) {
  safetyNotice = text;
  setEvent(text);
  showToast(text, 'warning');
}

function emergencyOff() {
  if (!requireBridge()) return;
  // Nothing is said to be off before the hubs have confirmed it: the notice
  // says the emergency off is under way until the application tells what
  // the hubs made of it (onSafetyOffSettled).
  safetyStoppedRun = isActive(runState) || startPending;
  safetyOutcome = null;
  showSafety(pageText('toastSafetyPending'));
  bridge.safetyPowerOff((stoppedRun) => {
    // The answer comes before the report of a run it stopped, and after the
    // report of a run that had ended already.
    if (typeof stoppedRun === 'boolean') safetyStoppedRun = stoppedRun;
  });
}

// What an emergency off came to: whether it stopped a run (else every lit
// channel of every hub was switched off), the switch-offs that still wait
// for their hub's return or its confirmation, and those a later switch took
// the place of (never said to be off).
function onSafetyOffSettled(stoppedRun, awaitingHub, unconfirmed, replacedLater) {
  const names = (items) => (Array.isArray(items) ? items : []).map(String);
  const waiting = names(awaitingHub);
  const open = names(unconfirmed);
  const replaced = names(replacedLater);
  if (!waiting.length && !open.length && !replaced.length) {
    safetyOutcome = null;
    showSafety(pageText(stoppedRun ? 'toastSafety' : 'toastSafetyAll'));
    return;
  }
  safetyOutcome = {stoppedRun, waiting, open, replaced, delivered: [], abandoned: []};
  showSafetyOutcome();
}

function showSafetyOutcome() {
  const {stoppedRun, waiting, open, replaced, delivered, abandoned} = safetyOutcome;
  // Joined when shown, so that the list follows a change of language too.
  const list = (items) => items.join(t('listSeparator'));
  showSafety(() => t(stoppedRun ? 'toastSafetySent' : 'toastSafetyAllSent')
    + (waiting.length ? t('toastSafetyAwaitingHub', list(waiting)) : '')
    + (open.length ? t('toastSafetyUnconfirmed', list(open)) : '')
    + (replaced.length ? t('toastSafetyReplaced', list(replaced)) : '')
    + (abandoned.length ? t('toastSafetyAbandoned', list(abandoned)) : '')
    + (delivered.length
      ? t('toastSafetyDelivered', list(delivered.map((d) => t('deliveredAt', d.label, d.time))))
      : ''));
}

// A switch-off the page was told waits (by the emergency off, or at a run's
// end) has its final outcome: it reached its hub ('delivered'), the opposite
// switch of its channel took its place ('replaced'), or it can never be sent
// ('abandoned'). Either way nothing promises it is sent again: it moves in
// the emergency off's notice when the notice named it, else the event line
// says it. (A run's report stays as the run ended.)
function onSwitchOffEnded(label, outcome, time) {
  label = String(label);
  outcome = String(outcome);
  time = String(time);
  if (safetyOutcome) {
    const named = (items) => {
      const at = items.indexOf(label);
      if (at >= 0) items.splice(at, 1);
      return at >= 0;
    };
    if (named(safetyOutcome.waiting) || named(safetyOutcome.open)) {
      if (outcome === 'delivered') safetyOutcome.delivered.push({label, time});
      else if (outcome === 'replaced') safetyOutcome.replaced.push(label);
      else safetyOutcome.abandoned.push(label);
      showSafetyOutcome();
      return;
    }
  }
  const key = outcome === 'delivered' ? 'eventSwitchOffDelivered'
    : outcome === 'replaced' ? 'eventSwitchOffReplaced' : 'eventSwitchOffAbandoned';
  setEvent(() => t(key, label, time));
}

/* ==== Report drawer ==================================================== */

function formatStart(startedAt) {
  if (!present(startedAt)) return '—';
  return String(startedAt).replace('T', ' ').replace(/(\.\d+)?Z?$/, '');
}

function formatSeconds(report, decimals) {
  return present(report.elapsed) ? numberOr0(report.elapsed).toFixed(decimals) + t('seconds') : '—';
}

const STATUS_TEXTS = {
  finished: 'reportStatusFinished',
  stopped: 'reportStatusStopped',
  failed: 'reportStatusFailed',
  running: 'reportStatusRunning',
};

function statusText(status) {
  if (STATUS_TEXTS[status]) return t(STATUS_TEXTS[status]);
  return present(status) ? String(status) : '—';
}

const LEVEL_TEXTS = {success: 'levelSuccess', warning: 'levelWarning', error: 'levelError'};

function openReport(report) {
  focusBeforeDrawer = document.activeElement;
  displayedReport = report || null;
  $('reportOverlay').hidden = false;
  $('reportDrawer').hidden = false;
  drawerOpen = true;
  renderDrawer();
  document.addEventListener('keydown', trapDrawerKeys, true);
  $('btnDrawerClose').focus();
}

function closeReport() {
  if (!drawerOpen) return;
  drawerOpen = false;
  $('reportOverlay').hidden = true;
  $('reportDrawer').hidden = true;
  document.removeEventListener('keydown', trapDrawerKeys, true);
  if (focusBeforeDrawer && focusBeforeDrawer.isConnected) focusBeforeDrawer.focus();
  focusBeforeDrawer = null;
}

function trapDrawerKeys(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    closeReport();
    return;
  }
  if (e.key !== 'Tab') return;
  const focusable = Array.from($('reportDrawer').querySelectorAll(
      'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), ' +
      '[tabindex]:not([tabindex="-1"])')).filter((el) => el.offsetParent !== null);
  if (!focusable.length) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (e.shiftKey && document.activeElement === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && document.activeElement === last) {
    e.preventDefault();
    first.focus();
  }
}

function renderDrawer() {
  const report = displayedReport || lastReport;
  if (report) renderReport(report);
  else renderReportEmpty();
}

function renderReportEmpty() {
  $('reportEmpty').hidden = false;
  $('reportContent').hidden = true;
  $('btnExport').disabled = true;
}

function renderReport(report) {
  $('reportEmpty').hidden = true;
  $('reportContent').hidden = false;
  $('btnExport').disabled = false;

  const kind = verdictKind(report.verdict);
  $('reportHero').dataset.kind = kind;
  $('reportVerdictIcon').replaceChildren(makeIcon(VERDICTS[kind].icon));
  $('reportVerdict').textContent = t(VERDICTS[kind].text);
  const status = statusText(report.status);
  $('reportStatus').textContent = status;
  $('reportMetaStatus').textContent = status;
  $('reportMetaElapsed').textContent = formatSeconds(report, 3);
  $('reportMetaStart').textContent = formatStart(report.startedAt);

  let entries = [];
  if (Array.isArray(report.eventLog)) entries = report.eventLog;
  else if (Array.isArray(report.events)) entries = report.events.map((text) => ({text: text}));
  const rows = $('reportRows');
  rows.replaceChildren();
  $('reportNoEvents').hidden = entries.length > 0;
  for (const raw of entries) {
    const entry = raw && typeof raw === 'object' ? raw : {text: raw};
    const row = document.createElement('tr');
    const time = document.createElement('td');
    time.className = 'cell-time';
    if (present(entry.offsetSec)) time.textContent = formatClock(numberOr0(entry.offsetSec) * 1000);
    else time.textContent = present(entry.time) ? String(entry.time) : '—';
    const level = document.createElement('td');
    level.className = 'cell-level';
    const badge = document.createElement('span');
    badge.className = 'level';
    const levelKey = LEVEL_TEXTS[entry.level] ? String(entry.level) : 'info';
    badge.dataset.level = levelKey;
    badge.textContent = t(LEVEL_TEXTS[levelKey] || 'levelInfo');
    level.appendChild(badge);
    const step = document.createElement('td');
    step.textContent = present(entry.blockType) ? blockLabel(String(entry.blockType)) : '—';
    const text = document.createElement('td');
    text.textContent = present(entry.text) ? String(entry.text) : '';
    row.append(time, level, step, text);
    rows.appendChild(row);
  }
}

function renderHistoryMenu() {
  const menu = $('historyMenu');
  menu.replaceChildren();
  if (!runHistory.length) {
    const note = document.createElement('div');
    note.className = 'menu-note';
    note.textContent = t('noHistory');
    menu.appendChild(note);
    return;
  }
  for (const report of runHistory) {
    const item = document.createElement('button');
    item.type = 'button';
    item.setAttribute('role', 'menuitem');
    item.textContent = formatStart(report.startedAt) + ' · ' + verdictBadgeText(report.verdict) + ' · ' +
        formatSeconds(report, 1);
    item.addEventListener('click', () => {
      closeMenus();
      openReport(report);
    });
    menu.appendChild(item);
  }
}

function exportReport() {
  const report = displayedReport || lastReport;
  if (!report) {
    showToast(pageText('toastNoReport'), 'warning');
    return;
  }
  if (!requireBridge()) return;
  bridge.exportReport(JSON.stringify(report, null, 2), (reply) => {
    const text = reply === undefined || reply === null ? '' : String(reply);
    if (text.startsWith('已导出') || text.startsWith('Exported')) showToast(text, 'success');
    else if (text.startsWith('已取消') || text.startsWith('Export canceled')) showToast(text, 'info');
    else showToast(text || pageText('saveError'), 'error');
  });
}

/* ==== Wiring =========================================================== */

function on(id, event, handler) {
  $(id).addEventListener(event, handler);
}

function bindUi() {
  for (const el of document.querySelectorAll('[data-icon]')) el.replaceChildren(makeIcon(el.dataset.icon));
  applyLanguage('zh');
  renderStage();

  on('flowName', 'input', markDirtyAndScheduleSave);

  on('btnMore', 'click', () => toggleMenu('btnMore', 'moreMenu'));
  const moreActions = {
    'save-now': () => saveNow(true),
    'save-as': openSaveAs,
    'load': openLoad,
    'sample': loadSample,
    'clear': askClear,
  };
  for (const item of document.querySelectorAll('#moreMenu [data-action]')) {
    item.addEventListener('click', () => {
      closeMenus();
      moreActions[item.dataset.action]();
    });
  }

  on('btnCheck', 'click', checkProgram);
  on('btnRun', 'click', onRunButton);
  on('btnRunMenu', 'click', () => {
    updateControls();
    toggleMenu('btnRunMenu', 'runMenu');
  });
  for (const item of document.querySelectorAll('#runMenu [data-action]')) {
    item.addEventListener('click', () => onRunMenu(item.dataset.action));
  }
  on('btnStop', 'click', () => callBridge('stopFlow'));
  on('btnSafety', 'click', emergencyOff);
  on('btnEmptySample', 'click', loadSample);
  on('btnEmptyStart', 'click', () => insertBlock('hub_start'));

  on('btnReport', 'click', () => openReport(lastReport));
  on('btnHistory', 'click', () => {
    renderHistoryMenu();
    toggleMenu('btnHistory', 'historyMenu');
  });
  on('btnDrawerClose', 'click', closeReport);
  on('reportOverlay', 'click', closeReport);
  on('btnExport', 'click', exportReport);
  on('btnReportEmptyStart', 'click', () => {
    if (isActive(runState) || busy) return;
    closeReport();
    runProgram();
  });

  on('btnFlowNameConfirm', 'click', confirmSaveAs);
  on('modalFlowName', 'keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      confirmSaveAs();
    }
  });
  for (const id of ['btnFlowNameCancel', 'btnFlowNameClose']) on(id, 'click', () => closeDialog('flowNameModal'));
  for (const id of ['btnLoadCancel', 'btnLoadClose']) on(id, 'click', () => closeDialog('loadModal'));
  for (const id of ['btnConfirmCancel', 'btnConfirmClose']) on(id, 'click', () => closeDialog('confirmModal'));
  on('btnConfirmOk', 'click', confirmQuestion);
  for (const modal of document.querySelectorAll('.modal')) {
    modal.addEventListener('click', (e) => {
      if (e.target === modal) closeDialog(modal.id);
    });
  }

  document.addEventListener('click', (e) => {
    const inside = MENUS.some(([button, menu]) => $(button).contains(e.target) || $(menu).contains(e.target));
    if (!inside) closeMenus();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    closeMenus();
    // The dialog opened last: a question asked over the load dialog leaves that open.
    const open = Array.from(openDialogs.keys());
    if (open.length) closeDialog(open[open.length - 1]);
  });
}

document.addEventListener('DOMContentLoaded', boot);
// The page going away (reloaded, say) stores what its autosave has not. It
// hands the flow over by setting a property of the bridge, which the web
// channel does without an answer: a method call is always answered, and the
// answer to a page that has gone reaches the page loaded after it, which takes
// it for the answer to a call of its own (a script error, or another call's
// callback run with it).
window.addEventListener('pagehide', () => {
  const unsaved = bridge && takeUnsavedWorkingFlow();
  if (unsaved) bridge.unsavedWorkingFlow = unsaved;
});
