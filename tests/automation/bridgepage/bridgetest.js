// A stand-in for the automation page in tests: it reaches the application's
// "bridge" over the real web channel, records every signal with the values
// the page receives, and lets the test call any method and read its result.
"use strict";

var bridge = null;
var events = [];            // {signal, args}, in arrival order
var results = {};           // call id -> {value}
var channelChanges = 0;     // channelChanged comes with every channel update:
var lastChannelChange = []; // counted, and only the last one kept

new QWebChannel(qt.webChannelTransport, function (channel) {
    var object = channel.objects.bridge;
    ["programOutput", "tagChanged", "blockStarted", "runStateChanged", "verdictChanged",
     "waitProgress", "reportReady", "languageChanged"].forEach(function (name) {
        object[name].connect(function () {
            events.push({ signal: name, args: Array.prototype.slice.call(arguments) });
        });
    });
    object.channelChanged.connect(function (deviceId, channelId) {
        channelChanges += 1;
        lastChannelChange = [deviceId, channelId];
    });
    bridge = object;
});

function callBridge(id, method, args) {
    bridge[method].apply(bridge, args.concat([function (value) {
        results[id] = { value: value };
    }]));
}

// The call's result as JSON text, or null while it has not come back.
function takeResult(id) {
    if (!(id in results))
        return null;
    var text = JSON.stringify(results[id]);
    delete results[id];
    return text;
}
