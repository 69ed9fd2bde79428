<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
    <context>
        <name>AboutPage</name>
        <message>
            <source>产品官网</source>
            <translation>Official Website</translation>
        </message>
        <message>
            <source>在线店铺</source>
            <translation>Online Store</translation>
        </message>
        <message>
            <source>无法打开系统浏览器，请手动访问 %1。</source>
            <translation>Cannot open the system browser. Please visit %1 manually.</translation>
        </message>
        <message>
            <source>正在查找新版本…</source>
            <translation>Checking for updates…</translation>
        </message>
        <message>
            <source>未发现可用更新</source>
            <translation>No updates found</translation>
        </message>
        <message>
            <source>更新服务暂不可用，请检查网络后重试。</source>
            <translation>Update service is unavailable. Check your network and try again.</translation>
        </message>
        <message>
            <source>尚未检查更新。</source>
            <translation>Not checked for updates yet.</translation>
        </message>
        <message>
            <source>许可与条款</source>
            <translation>License &amp; Terms</translation>
        </message>
        <message>
            <source>软件许可及用户协议</source>
            <translation>Software License &amp; User Agreement</translation>
        </message>
        <message>
            <source>HalvoUSBHub Pro 软件许可及用户协议

使用本软件即表示您接受本协议的全部条款。
本软件仅用于配置和控制可编程 USB 集线器。
未经许可，不得对本软件进行反向工程、拆解或转让。
本软件按现状提供，对因使用本软件造成的任何损失不承担责任。</source>
            <translation>HalvoUSBHub Pro Software License &amp; User Agreement

By using this software you accept all terms of this agreement.
This software serves only to configure and control programmable USB hubs.
You may not reverse engineer, disassemble or pass on this software without permission.
This software is provided as is, without liability for any loss arising from its use.</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Close</translation>
        </message>
        <message>
            <source>关于本机</source>
            <translation>About This App</translation>
        </message>
        <message>
            <source>USB 集线器的配置、供电与采集控制台</source>
            <translation>Configuration, power, and capture console for USB hubs</translation>
        </message>
        <message>
            <source>产品资源</source>
            <translation>Product Resources</translation>
        </message>
        <message>
            <source>版本与条款</source>
            <translation>Version &amp; Terms</translation>
        </message>
        <message>
            <source>当前版本</source>
            <translation>Current Version</translation>
        </message>
        <message>
            <source>查找更新</source>
            <translation>Check for Updates</translation>
        </message>
        <message>
            <source>阅读 →</source>
            <translation>Read →</translation>
        </message>
    </context>
    <context>
        <name>ChannelDetailPanel</name>
        <message>
            <source>设备已断开，实时读数与线路控制暂不可用</source>
            <translation>Device disconnected; live readings and line control are unavailable</translation>
        </message>
        <message>
            <source>通道名称</source>
            <translation>Channel name</translation>
        </message>
        <message>
            <source>通道详情</source>
            <translation>Channel details</translation>
        </message>
        <message>
            <source>重命名</source>
            <translation>Rename</translation>
        </message>
        <message>
            <source>▸ 下游 USB</source>
            <translation>▸ Downstream USB</translation>
        </message>
        <message>
            <source>产品名称</source>
            <translation>Product</translation>
        </message>
        <message>
            <source>序列号</source>
            <translation>Serial number</translation>
        </message>
        <message>
            <source>点击清零累计电量</source>
            <translation>Click to reset accumulated energy</translation>
        </message>
        <message>
            <source>电压</source>
            <translation>Voltage</translation>
        </message>
        <message>
            <source>电流</source>
            <translation>Current</translation>
        </message>
        <message>
            <source>功率</source>
            <translation>Power</translation>
        </message>
        <message>
            <source>累计电量</source>
            <translation>Accumulated energy</translation>
        </message>
        <message>
            <source>线路状态</source>
            <translation>Line status</translation>
        </message>
        <message>
            <source>供电回路</source>
            <translation>Power circuit</translation>
        </message>
        <message>
            <source>数据链路</source>
            <translation>Data link</translation>
        </message>
        <message>
            <source>信号与统计</source>
            <translation>Signal &amp; Statistics</translation>
        </message>
        <message>
            <source>冻结波形</source>
            <translation>Freeze waveform</translation>
        </message>
        <message>
            <source>清空历史</source>
            <translation>Clear history</translation>
        </message>
        <message>
            <source>pp — · avg —</source>
            <translation>pp — · avg —</translation>
        </message>
        <message>
            <source>离线</source>
            <translation>Offline</translation>
        </message>
        <message>
            <source>设备无响应</source>
            <translation>Device not responding</translation>
        </message>
        <message>
            <source>在线 · 供电中</source>
            <translation>Online · Powered</translation>
        </message>
        <message>
            <source>在线 · 已断开</source>
            <translation>Online · Off</translation>
        </message>
        <message>
            <source>需先接通供电</source>
            <translation>Power must be on first</translation>
        </message>
        <message>
            <source>未枚举</source>
            <translation>Not enumerated</translation>
        </message>
        <message>
            <source>▾ 下游 USB</source>
            <translation>▾ Downstream USB</translation>
        </message>
        <message>
            <source>保存</source>
            <translation>Save</translation>
        </message>
        <message>
            <source>恢复波形</source>
            <translation>Resume waveform</translation>
        </message>
        <message>
            <source>在线 · 正在关断…</source>
            <translation>Online · Switching off…</translation>
        </message>
        <message>
            <source>在线 · 断电未确认</source>
            <translation>Online · Switch-off unconfirmed</translation>
        </message>
        <message>
            <source>在线 · 数据线断开未确认</source>
            <translation>Online · Data switch-off unconfirmed</translation>
        </message>
    </context>
    <context>
        <name>ChannelRow</name>
        <message>
            <source>当前选中通道</source>
            <translation>Currently selected channel</translation>
        </message>
        <message>
            <source>离线</source>
            <translation>Offline</translation>
        </message>
        <message>
            <source>已接通</source>
            <translation>On</translation>
        </message>
        <message>
            <source>已断开</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>设备无响应</source>
            <translation>Device not responding</translation>
        </message>
        <message>
            <source>USB 未枚举</source>
            <translation>USB not enumerated</translation>
        </message>
        <message>
            <source>USB 已枚举 · %1 · %2:%3</source>
            <translation>USB enumerated · %1 · %2:%3</translation>
        </message>
        <message>
            <source>序列号：%1</source>
            <translation>Serial: %1</translation>
        </message>
        <message>
            <source>待关断</source>
            <translation>off pending</translation>
        </message>
        <message>
            <source>关断中…</source>
            <translation>Switching off…</translation>
        </message>
        <message>
            <source>数据线关断中…</source>
            <translation>Data switching off…</translation>
        </message>
        <message>
            <source>数据线待关断</source>
            <translation>Data off pending</translation>
        </message>
    </context>
    <context>
        <name>ChannelState</name>
        <message>
            <source>正在断电，等待设备确认</source>
            <translation>Switching off, waiting for the hub to confirm</translation>
        </message>
        <message>
            <source>断电未被设备确认，设备应答后自动重发</source>
            <translation>The hub has not confirmed switching off; it is sent again once the hub answers</translation>
        </message>
        <message>
            <source>将在设备重新连接后断电</source>
            <translation>It is switched off once the hub reconnects</translation>
        </message>
        <message>
            <source>正在断开数据线，等待设备确认</source>
            <translation>Switching the data line off, waiting for the hub to confirm</translation>
        </message>
        <message>
            <source>数据线断开未被设备确认，设备应答后自动重发</source>
            <translation>The hub has not confirmed switching the data line off; it is sent again once the hub answers</translation>
        </message>
        <message>
            <source>将在设备重新连接后断开数据线</source>
            <translation>Its data line is switched off once the hub reconnects</translation>
        </message>
        <message>
            <source>；</source>
            <translation>; </translation>
        </message>
    </context>
    <context>
        <name>ConsolePage</name>
        <message>
            <source>运行总览</source>
            <translation>Run Overview</translation>
        </message>
        <message>
            <source>选择通道查看实时信号与线路状态</source>
            <translation>Select a channel to view live signals and line status</translation>
        </message>
        <message>
            <source>未连接</source>
            <translation>Not connected</translation>
        </message>
        <message>
            <source>全部接通</source>
            <translation>Power All On</translation>
        </message>
        <message>
            <source>全部关断</source>
            <translation>Power All Off</translation>
        </message>
        <message>
            <source>总线摘要</source>
            <translation>Bus summary</translation>
        </message>
        <message>
            <source>总功率</source>
            <translation>Total power</translation>
        </message>
        <message>
            <source>总电流</source>
            <translation>Total current</translation>
        </message>
        <message>
            <source>测量范围</source>
            <translation>Measurement range</translation>
        </message>
        <message>
            <source>输出通道 · %1</source>
            <translation>Outputs · %1</translation>
        </message>
        <message>
            <source>未发现可用设备</source>
            <translation>No devices available</translation>
        </message>
        <message>
            <source>检查 USB 连接或供电后重新扫描。</source>
            <translation>Check the USB connection or power, then rescan.</translation>
        </message>
        <message>
            <source>重新扫描</source>
            <translation>Rescan</translation>
        </message>
        <message>
            <source>在线</source>
            <translation>Online</translation>
        </message>
        <message>
            <source>离线</source>
            <translation>Offline</translation>
        </message>
        <message>
            <source>设备无响应</source>
            <translation>Not responding</translation>
        </message>
        <message>
            <source>设备已启用互锁，无法一次接通全部通道</source>
            <translation>Interlock is enabled; cannot power on all channels at once</translation>
        </message>
        <message>
            <source>接通所有在线设备的输出通道</source>
            <translation>Power on the outputs of all online devices</translation>
        </message>
        <message>
            <source>关断所有在线设备的输出通道（需确认）</source>
            <translation>Power off the outputs of all online devices (confirmation required)</translation>
        </message>
        <message>
            <source>当前没有可接通的输出</source>
            <translation>No outputs available to power on</translation>
        </message>
        <message>
            <source>当前没有已接通的输出</source>
            <translation>No outputs are currently on</translation>
        </message>
        <message>
            <source>将关断全部 %1 路输出。</source>
            <translation>This will power off all %1 output(s).</translation>
        </message>
        <message>
            <source>此操作会影响所有在线设备，确定继续吗？</source>
            <translation>This affects all online devices. Continue?</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>正在重新扫描设备…</source>
            <translation>Rescanning for devices…</translation>
        </message>
        <message>
            <source>未发现新设备，请检查 USB 连接或供电</source>
            <translation>No new device found. Check the USB connection or power.</translation>
        </message>
        <message>
            <source>%1 路关断未确认</source>
            <translation>%1 off pending</translation>
        </message>
        <message>
            <source>%1 路关断待设备重连</source>
            <translation>%1 off awaiting hub</translation>
        </message>
        <message>
            <source>另一设备的 %1 路关断待原设备接回</source>
            <translation>%1 off kept for another hub</translation>
        </message>
        <message>
            <source>正在接通 %1 路输出，等待设备确认…</source>
            <translation>Switching on %1 output(s), awaiting the hubs…</translation>
        </message>
        <message>
            <source>正在关断 %1 路输出，等待设备确认…</source>
            <translation>Switching off %1 output(s), awaiting the hubs…</translation>
        </message>
        <message>
            <source>已接通 %1 路输出</source>
            <translation>Powered on %1 output(s)</translation>
        </message>
        <message>
            <source>；%1 上电未被设备确认</source>
            <translation>; %1 not confirmed by the hub</translation>
        </message>
        <message>
            <source>；%1 尚未得到设备应答</source>
            <translation>; no answer yet for %1</translation>
        </message>
        <message>
            <source>已关断 %1 路输出</source>
            <translation>Powered off %1 output(s)</translation>
        </message>
        <message>
            <source>；%1 断电未被设备执行</source>
            <translation>; %1 not switched off by the hub</translation>
        </message>
        <message>
            <source>；%1 断电未被设备确认，设备应答后自动重发</source>
            <translation>; %1 unconfirmed, resent once the hub answers</translation>
        </message>
        <message>
            <source>；%1 将在设备重新连接后断电</source>
            <translation>; %1 off once the hub is back</translation>
        </message>
        <message>
            <source>；%1 已被之后的切换取代</source>
            <translation>; %1 overtaken by a later switch</translation>
        </message>
        <message>
            <source>%1 断电已送达设备（%2）</source>
            <translation>%1 off reached the hub (%2)</translation>
        </message>
        <message>
            <source>%1 上电已送达设备（%2）</source>
            <translation>%1 on reached the hub (%2)</translation>
        </message>
        <message>
            <source>%1 断电已被之后的切换取代，不再重发</source>
            <translation>%1 off overtaken by a later switch, not sent again</translation>
        </message>
        <message>
            <source>%1 上电已被之后的切换取代</source>
            <translation>%1 on overtaken by a later switch</translation>
        </message>
        <message>
            <source>；</source>
            <translation>; </translation>
        </message>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
        <message>
            <source>知道了</source>
            <translation>Dismiss</translation>
        </message>
        <message>
            <source>隐藏此提示</source>
            <translation>Hide this notice</translation>
        </message>
    </context>
    <context>
        <name>DeviceManager</name>
        <message>
            <source>设备离线，闪烁定位已停止</source>
            <translation>Device offline; blinking stopped</translation>
        </message>
        <message>
            <source>设备离线，恢复出厂设置失败</source>
            <translation>Device offline; factory reset failed</translation>
        </message>
        <message>
            <source>恢复出厂设置</source>
            <translation>Factory reset</translation>
        </message>
        <message>
            <source>固件升级失败：设备不存在</source>
            <translation>Firmware upgrade failed: device not found</translation>
        </message>
        <message>
            <source>设备离线，固件升级失败</source>
            <translation>Device offline; firmware upgrade failed</translation>
        </message>
        <message>
            <source>固件升级仅支持 USB CDC 连接</source>
            <translation>Firmware upgrade is available only over USB CDC</translation>
        </message>
        <message>
            <source>固件包硬件标识 %1 与设备 %2 不匹配</source>
            <translation>Firmware package hardware ID %1 does not match device %2</translation>
        </message>
        <message>
            <source>开始固件升级：版本 %1</source>
            <translation>Starting firmware upgrade: version %1</translation>
        </message>
        <message>
            <source>命令执行成功</source>
            <translation>Command completed successfully</translation>
        </message>
        <message>
            <source>命令执行失败：%1</source>
            <translation>Command failed: %1</translation>
        </message>
        <message>
            <source>%1失败：设备未响应</source>
            <translation>%1 failed: device did not respond</translation>
        </message>
        <message>
            <source>设备离线，定位失败</source>
            <translation>Device offline; identify failed</translation>
        </message>
        <message>
            <source>闪烁定位中断：设备未响应</source>
            <translation>Blink interrupted: device did not respond</translation>
        </message>
    </context>
    <context>
        <name>DevicePage</name>
        <message>
            <source>设备与通道</source>
            <translation>Devices &amp; Channels</translation>
        </message>
        <message>
            <source>未连接</source>
            <translation>Not connected</translation>
        </message>
        <message>
            <source>设备离线，设置暂不可写。请检查连接后重试。</source>
            <translation>Device offline; settings cannot be written. Check the connection and try again.</translation>
        </message>
        <message>
            <source>通道上电预设</source>
            <translation>Channel Power-Up Presets</translation>
        </message>
        <message>
            <source>设备重新上电后，各通道按这里的设置恢复。</source>
            <translation>After the device powers on again, each channel restores to these settings.</translation>
        </message>
        <message>
            <source>设备配置</source>
            <translation>Device Configuration</translation>
        </message>
        <message>
            <source>显示名称</source>
            <translation>Display Name</translation>
        </message>
        <message>
            <source>未命名设备</source>
            <translation>Unnamed device</translation>
        </message>
        <message>
            <source>通信地址</source>
            <translation>Communication Address</translation>
        </message>
        <message>
            <source>WiFi SSID</source>
            <translation>WiFi SSID</translation>
        </message>
        <message>
            <source>WiFi 密码</source>
            <translation>WiFi password</translation>
        </message>
        <message>
            <source>未配置</source>
            <translation>Not configured</translation>
        </message>
        <message>
            <source>保存 WiFi</source>
            <translation>Save WiFi</translation>
        </message>
        <message>
            <source>本机信息</source>
            <translation>Device Info</translation>
        </message>
        <message>
            <source>固件版本</source>
            <translation>Firmware Version</translation>
        </message>
        <message>
            <source>硬件版本</source>
            <translation>Hardware Version</translation>
        </message>
        <message>
            <source>设备序列号</source>
            <translation>Device Serial Number</translation>
        </message>
        <message>
            <source>维护</source>
            <translation>Maintenance</translation>
        </message>
        <message>
            <source>固件升级</source>
            <translation>Firmware Update</translation>
        </message>
        <message>
            <source>闪烁定位</source>
            <translation>Identify (Blink)</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>危险区</source>
            <translation>Danger Zone</translation>
        </message>
        <message>
            <source>出厂重置会恢复名称、地址、策略与通道默认值。</source>
            <translation>Factory reset restores the name, address, policies, and channel defaults.</translation>
        </message>
        <message>
            <source>出厂重置</source>
            <translation>Factory Reset</translation>
        </message>
        <message>
            <source>尚未发现设备</source>
            <translation>No devices found yet</translation>
        </message>
        <message>
            <source>检查连接后重新扫描。</source>
            <translation>Check the connection, then rescan.</translation>
        </message>
        <message>
            <source>重新扫描</source>
            <translation>Rescan</translation>
        </message>
        <message>
            <source>上电</source>
            <translation>Power On</translation>
        </message>
        <message>
            <source>数据</source>
            <translation>Data</translation>
        </message>
        <message>
            <source>在线</source>
            <translation>Online</translation>
        </message>
        <message>
            <source>离线</source>
            <translation>Offline</translation>
        </message>
        <message>
            <source>设备无响应</source>
            <translation>Not responding</translation>
        </message>
        <message>
            <source>已接通</source>
            <translation>On</translation>
        </message>
        <message>
            <source>未接通</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>单路互锁</source>
            <translation>Single-channel interlock</translation>
        </message>
        <message>
            <source>开启后，同一时间只允许一个通道通电。</source>
            <translation>When enabled, only one channel can be powered at a time.</translation>
        </message>
        <message>
            <source>面板按键锁定</source>
            <translation>Panel Button Lock</translation>
        </message>
        <message>
            <source>开启后，机身按键不可用。</source>
            <translation>When enabled, the device buttons are disabled.</translation>
        </message>
        <message>
            <source>断电状态保持</source>
            <translation>Retain state after power loss</translation>
        </message>
        <message>
            <source>重新上电时恢复到断电前的状态。</source>
            <translation>Restore the pre-power-loss state on the next power-up.</translation>
        </message>
        <message>
            <source>已保存</source>
            <translation>Saved</translation>
        </message>
        <message>
            <source>设备离线，写入失败</source>
            <translation>Device offline; write failed</translation>
        </message>
        <message>
            <source>名称未保存：设备当前离线。请检查连接后重试。</source>
            <translation>Name not saved: the device is offline. Check the connection and try again.</translation>
        </message>
        <message>
            <source>地址未保存：仅支持 0x00–0xFF 或 0–255。请改正后重试。</source>
            <translation>Address not saved: only 0x00–0xFF or 0–255 is supported. Correct it and try again.</translation>
        </message>
        <message>
            <source>地址未保存：设备当前离线。请检查连接后重试。</source>
            <translation>Address not saved: the device is offline. Check the connection and try again.</translation>
        </message>
        <message>
            <source>WiFi 配置已读回确认</source>
            <translation>WiFi settings confirmed by device</translation>
        </message>
        <message>
            <source>设备未采用 WiFi 配置：读回的设置与下发的不一致</source>
            <translation>The device did not take the WiFi settings: what it reports differs from what was sent</translation>
        </message>
        <message>
            <source>请先填写 WiFi 配置</source>
            <translation>Enter WiFi settings first</translation>
        </message>
        <message>
            <source>已下发 WiFi 配置，等待设备回读确认</source>
            <translation>WiFi settings sent; waiting for device confirmation</translation>
        </message>
        <message>
            <source>已下发 SSID（密码保持不变）</source>
            <translation>SSID sent (password unchanged)</translation>
        </message>
        <message>
            <source>选择固件包</source>
            <translation>Select firmware package</translation>
        </message>
        <message>
            <source>固件包 (*.fw);;所有文件 (*)</source>
            <translation>Firmware package (*.fw);;All files (*)</translation>
        </message>
        <message>
            <source>固件升级仅支持 USB CDC 连接</source>
            <translation>Firmware upgrade is available only over USB CDC</translation>
        </message>
        <message>
            <source>正在升级固件… %1%</source>
            <translation>Upgrading firmware… %1%</translation>
        </message>
        <message>
            <source>升级已提交，等待设备重启…</source>
            <translation>Upgrade submitted; waiting for device reboot…</translation>
        </message>
        <message>
            <source>固件升级成功：版本 %1</source>
            <translation>Firmware upgrade succeeded: version %1</translation>
        </message>
        <message>
            <source>固件升级未确认：设备版本 %1，期望 %2</source>
            <translation>Firmware upgrade unconfirmed: device version %1, expected %2</translation>
        </message>
        <message>
            <source>未知</source>
            <translation>Unknown</translation>
        </message>
        <message>
            <source>固件升级完成</source>
            <translation>Firmware upgrade complete</translation>
        </message>
        <message>
            <source>将恢复设备名称、通信地址、三项策略与通道默认值。</source>
            <translation>This restores the device name, communication address, three policies, and channel defaults.</translation>
        </message>
        <message>
            <source>此操作不可撤销，请确认设备当前不在关键任务中。</source>
            <translation>This cannot be undone. Make sure the device is not in a critical task.</translation>
        </message>
        <message>
            <source>重置</source>
            <translation>Reset</translation>
        </message>
        <message>
            <source>正在重置设备…</source>
            <translation>Resetting device…</translation>
        </message>
        <message>
            <source>已停止闪烁定位</source>
            <translation>Blinking stopped</translation>
        </message>
        <message>
            <source>已开始闪烁定位，再次点击停止</source>
            <translation>Blinking started; click again to stop</translation>
        </message>
        <message>
            <source>正在重新扫描…</source>
            <translation>Rescanning…</translation>
        </message>
        <message>
            <source>未发现新设备，请检查连接后重试。</source>
            <translation>No new device found. Check the connection and try again.</translation>
        </message>
        <message>
            <source>设备离线，暂不可编辑</source>
            <translation>Device offline; editing unavailable</translation>
        </message>
        <message>
            <source>正在读取设备设置，读取完成后可编辑</source>
            <translation>Reading device settings; editable once reading completes</translation>
        </message>
        <message>
            <source>WiFi 配置仅支持 CDC 串口连接</source>
            <translation>WiFi settings are available only over a CDC serial connection</translation>
        </message>
        <message>
            <source>WiFi 配置尚未读回；填写后可直接保存</source>
            <translation>WiFi settings have not been read back; fill in and save directly</translation>
        </message>
        <message>
            <source>再次点击停止闪烁</source>
            <translation>Click again to stop blinking</translation>
        </message>
        <message>
            <source>通道离线，暂不可修改</source>
            <translation>Channel offline; cannot modify</translation>
        </message>
        <message>
            <source>设备暂未上报通道。</source>
            <translation>The device has not reported any channels yet.</translation>
        </message>
        <message>
            <source>隐藏</source>
            <translation>Hide</translation>
        </message>
        <message>
            <source>显示</source>
            <translation>Show</translation>
        </message>
        <message>
            <source>隐藏密码</source>
            <translation>Hide password</translation>
        </message>
        <message>
            <source>显示密码</source>
            <translation>Show password</translation>
        </message>
    </context>
    <context>
        <name>Executor</name>
        <message>
            <source>启动流程</source>
            <translation>Start flow</translation>
        </message>
        <message>
            <source>日志: %1</source>
            <translation>Log: %1</translation>
        </message>
        <message>
            <source>通过</source>
            <translation>Pass</translation>
        </message>
        <message>
            <source>未通过</source>
            <translation>Fail</translation>
        </message>
        <message>
            <source>启用通道断电保护</source>
            <translation>Enable channel power-off protection</translation>
        </message>
        <message>
            <source>通道 %1 已离线</source>
            <translation>Channel %1 is offline</translation>
        </message>
        <message>
            <source>通道 %1 %2</source>
            <translation>Channel %1 %2</translation>
        </message>
        <message>
            <source>上电</source>
            <translation>Power On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Power Off</translation>
        </message>
        <message>
            <source>提交结论：%1</source>
            <translation>Submit verdict: %1</translation>
        </message>
        <message>
            <source>重复次数越界（%1，须在 1–10000）</source>
            <translation>Repeat count out of range (%1; must be 1–10000)</translation>
        </message>
        <message>
            <source>循环执行</source>
            <translation>Loop execution</translation>
        </message>
        <message>
            <source>等待 %1 秒</source>
            <translation>Wait %1 s</translation>
        </message>
        <message>
            <source>条件成立后继续</source>
            <translation>Continue when condition is met</translation>
        </message>
        <message>
            <source>%1 · 超时 %2 秒</source>
            <translation>%1 · timeout %2 s</translation>
        </message>
        <message>
            <source>条件成立超时（%1 秒）</source>
            <translation>Condition timeout (%1 s)</translation>
        </message>
        <message>
            <source>任意设备</source>
            <translation>Any device</translation>
        </message>
        <message>
            <source>产品名称 %1</source>
            <translation>Product name %1</translation>
        </message>
        <message>
            <source>序列号 %1</source>
            <translation>Serial number %1</translation>
        </message>
        <message>
            <source>重新枚举</source>
            <translation>Re-enumerate</translation>
        </message>
        <message>
            <source>已枚举</source>
            <translation>Enumerated</translation>
        </message>
        <message>
            <source>等待 USB %1 · %2 · %3</source>
            <translation>Wait for USB %1 · %2 · %3</translation>
        </message>
        <message>
            <source>等待 USB %1超时（%2 秒）</source>
            <translation>USB wait %1 timed out (%2 s)</translation>
        </message>
        <message>
            <source>设备已断开，流程已中止</source>
            <translation>Device disconnected; flow aborted</translation>
        </message>
        <message>
            <source>通道 %1 将在设备重新连接后断电</source>
            <translation>Channel %1 will be switched off when the device reconnects</translation>
        </message>
        <message>
            <source>通道 %1 的数据线切换未被设备确认</source>
            <translation>The device did not confirm switching the data line of channel %1</translation>
        </message>
        <message>
            <source>通道 %1 上电未被设备确认</source>
            <translation>The device did not confirm switching channel %1 on</translation>
        </message>
        <message>
            <source>通道 %1 断电未被设备确认</source>
            <translation>The device did not confirm switching channel %1 off</translation>
        </message>
        <message>
            <source>通道 %1 断电未被设备确认，设备应答后自动重发</source>
            <translation>The device did not confirm switching channel %1 off; it is sent again once the device answers</translation>
        </message>
        <message>
            <source>通道 %1 上电已被之后的切换取代，未送达设备</source>
            <translation>Switching channel %1 on was replaced by a later switch and never reached the device</translation>
        </message>
        <message>
            <source>通道 %1 断电已被之后的切换取代，未送达设备</source>
            <translation>Switching channel %1 off was replaced by a later switch and never reached the device</translation>
        </message>
        <message>
            <source>通道 %1 上电已被之后的切换取代，未被设备确认</source>
            <translation>Switching channel %1 on was replaced by a later switch and never confirmed by the device</translation>
        </message>
        <message>
            <source>通道 %1 断电已被之后的切换取代，未被设备确认</source>
            <translation>Switching channel %1 off was replaced by a later switch and never confirmed by the device</translation>
        </message>
        <message>
            <source>%1 %2</source>
            <translation>%1 %2</translation>
        </message>
    </context>
    <context>
        <name>FirmwarePackage</name>
        <message>
            <source>固件包过短：缺少 256B 头</source>
            <translation>Firmware package too short: missing 256-byte header</translation>
        </message>
        <message>
            <source>固件包无效：magic 不是 HBFW</source>
            <translation>Invalid firmware package: magic is not HBFW</translation>
        </message>
        <message>
            <source>固件包头版本不支持：%1</source>
            <translation>Unsupported firmware header version: %1</translation>
        </message>
        <message>
            <source>固件镜像长度非法：%1</source>
            <translation>Invalid firmware image length: %1</translation>
        </message>
        <message>
            <source>固件目标地址不匹配：0x%1</source>
            <translation>Firmware target address mismatch: 0x%1</translation>
        </message>
        <message>
            <source>固件包头 CRC 校验失败</source>
            <translation>Firmware header CRC check failed</translation>
        </message>
        <message>
            <source>固件包长度不符：文件 %1B，头声明 %2B</source>
            <translation>Firmware package length mismatch: file %1 B, header declares %2 B</translation>
        </message>
        <message>
            <source>固件包解析失败：输出为空</source>
            <translation>Firmware package parse failed: output is null</translation>
        </message>
        <message>
            <source>固件镜像 CRC 校验失败</source>
            <translation>Firmware image CRC check failed</translation>
        </message>
        <message>
            <source>无法打开固件包：%1</source>
            <translation>Cannot open firmware package: %1</translation>
        </message>
    </context>
    <context>
        <name>LineStatusRow</name>
        <message>
            <source>已接通</source>
            <translation>On</translation>
        </message>
        <message>
            <source>已断开</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>正在关断…</source>
            <translation>Switching off…</translation>
        </message>
        <message>
            <source>待关断</source>
            <translation>off pending</translation>
        </message>
    </context>
    <context>
        <name>HubCore</name>
        <message>
            <source>正在检测设备…</source>
            <translation>Detecting devices…</translation>
        </message>
        <message>
            <source>设备设置写入失败</source>
            <translation>Writing the device settings failed</translation>
        </message>
        <message>
            <source>串口打不开：%1（%2）</source>
            <translation>Cannot open serial port %1 (%2)</translation>
        </message>
        <message>
            <source>串口无响应（可能被系统卡住），恢复后会自动重连</source>
            <translation>Serial port not responding (the system may be stuck); it reconnects automatically once it recovers</translation>
        </message>
        <message>
            <source>CDC 串口设备</source>
            <translation>CDC serial device</translation>
        </message>
        <message>
            <source>TCP 设备</source>
            <translation>TCP device</translation>
        </message>
        <message>
            <source>设备按键切换了通道</source>
            <translation>A channel was switched with the device's buttons</translation>
        </message>
        <message>
            <source>互锁抑制了数据线写入</source>
            <translation>Interlock suppressed a data-line write</translation>
        </message>
        <message>
            <source>设备 Flash 写入失败</source>
            <translation>Device flash write failed</translation>
        </message>
        <message>
            <source>设备已恢复出厂设置</source>
            <translation>Device restored to factory settings</translation>
        </message>
        <message>
            <source>命令执行成功</source>
            <translation>Command completed successfully</translation>
        </message>
        <message>
            <source>设备返回失败</source>
            <translation>Device reported failure</translation>
        </message>
        <message>
            <source>命令超时</source>
            <translation>Command timed out</translation>
        </message>
        <message>
            <source>本地 USB 已接管，网络链路待命</source>
            <translation>Local USB has taken over; the network link is on standby</translation>
        </message>
        <message>
            <source>默认状态写入失败</source>
            <translation>Writing the default state failed</translation>
        </message>
        <message>
            <source>网络设备</source>
            <translation>Network device</translation>
        </message>
        <message>
            <source>自动监听端口 %1 失败（端口可能被占用）</source>
            <translation>Automatic listening on port %1 failed (the port may be in use)</translation>
        </message>
        <message>
            <source>网络设备发现不可用：%1</source>
            <translation>Network device discovery is unavailable: %1</translation>
        </message>
        <message>
            <source>WiFi 配置未写入：只能通过 USB 连接写入</source>
            <translation>WiFi settings not written: they can be written over USB only</translation>
        </message>
        <message>
            <source>WiFi 配置未写入：设备未连接</source>
            <translation>WiFi settings not written: the device is not connected</translation>
        </message>
        <message>
            <source>WiFi 配置写入失败</source>
            <translation>Writing the WiFi settings failed</translation>
        </message>
        <message>
            <source>%1 数据线</source>
            <translation>%1 data line</translation>
        </message>
        <message>
            <source>接入的不是原设备（原序列号 %1）：之前要求的关断 %2 未发送，待原设备恢复连接后再发</source>
            <translation>This is not the previous device (serial number %1): the switch-off of %2 asked earlier was not sent; it waits for that device to reconnect</translation>
        </message>
        <message>
            <source>无</source>
            <translation>none</translation>
        </message>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
        <message>
            <source>设备恢复连接：已按之前的要求关断 %1</source>
            <translation>Device reconnected: switched off %1 as requested earlier</translation>
        </message>
        <message>
            <source>关断 %1 未被设备确认，设备应答后自动重发</source>
            <translation>The device did not confirm switching off %1; it is sent again once the device answers</translation>
        </message>
        <message>
            <source>之前未被确认的关断 %1 已送达</source>
            <translation>The switch-off of %1 that was not confirmed earlier has reached the device</translation>
        </message>
        <message>
            <source>%1（%2）</source>
            <translation>%1 (%2)</translation>
        </message>
        <message>
            <source>另有 %1 台设备共 %2 路</source>
            <translation>%2 more on %1 other devices</translation>
        </message>
        <message>
            <source>；</source>
            <translation>; </translation>
        </message>
        <message>
            <source>设备恢复连接：之前要求的关断 %1 未能送达，设备应答后自动重发</source>
            <translation>Device reconnected: the switch-off of %1 asked earlier did not reach the device; it is sent again once the device answers</translation>
        </message>
    </context>
    <context>
        <name>LogPage</name>
        <message>
            <source>时间</source>
            <translation>Time</translation>
        </message>
        <message>
            <source>数据</source>
            <translation>Data</translation>
        </message>
        <message>
            <source>无法开始记录</source>
            <translation>Cannot start recording</translation>
        </message>
        <message>
            <source>保存目录为空。请打开「采集设置」选择一个有写权限的文件夹后重试。</source>
            <translation>The save folder is empty. Open “Capture Settings” and choose a writable folder, then try again.</translation>
        </message>
        <message>
            <source>没有可用设备。请先在「设备管理」连接设备后重试。</source>
            <translation>No device available. Connect a device in “Device Management” and try again.</translation>
        </message>
        <message>
            <source>无法创建 CSV 文件</source>
            <translation>Cannot create CSV file</translation>
        </message>
        <message>
            <source>目标目录不可写或已被移动：%1。请打开「采集设置」改选一个有写权限的文件夹后重试。</source>
            <translation>Target folder is not writable or has been moved: %1. Open “Capture Settings” and choose a writable folder, then try again.</translation>
        </message>
        <message>
            <source>写入失败，记录已停止</source>
            <translation>Write failed; recording stopped</translation>
        </message>
        <message>
            <source>已保存 %1 条到 %2。磁盘可能已满或文件不可写，请检查后重新开始记录。</source>
            <translation>%1 row(s) saved to %2. The disk may be full or the file is not writable; check it and start a new recording.</translation>
        </message>
        <message>
            <source>开</source>
            <translation>On</translation>
        </message>
        <message>
            <source>关</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>已保存 %1 条</source>
            <translation>%1 row(s) saved</translation>
        </message>
        <message>
            <source>设备已切换，记录已停止</source>
            <translation>Device switched; recording stopped</translation>
        </message>
        <message>
            <source>已保存 %1 条到 %2。预览已按新设备的通道结构重建。</source>
            <translation>%1 rows saved to %2. The preview has been rebuilt for the new device's channel layout.</translation>
        </message>
        <message>
            <source>设备已切换</source>
            <translation>Device switched</translation>
        </message>
        <message>
            <source>预览已清空，并按新设备的通道结构重建。</source>
            <translation>The preview was cleared and rebuilt for the new device's channel layout.</translation>
        </message>
        <message>
            <source>设备已断开，记录已停止</source>
            <translation>Device disconnected; recording stopped</translation>
        </message>
        <message>
            <source>已保存 %1 条到 %2。重新连接后可开始新的会话。</source>
            <translation>%1 row(s) saved to %2. Reconnect to start a new session.</translation>
        </message>
        <message>
            <source>通道结构已更新</source>
            <translation>Channel layout updated</translation>
        </message>
        <message>
            <source>设备通道数变化，预览已清空并按新结构重建。</source>
            <translation>The device's channel layout changed; the preview was cleared and rebuilt.</translation>
        </message>
        <message>
            <source>设备无响应</source>
            <translation>Device not responding</translation>
        </message>
        <message>
            <source>设备没有返回测量值。记录继续，期间各行的数值留空；设备恢复应答后自动恢复。</source>
            <translation>The device is returning no measurements. Recording continues with the values of these rows left empty; they return once the device answers again.</translation>
        </message>
        <message>
            <source>采集设置</source>
            <translation>Capture Settings</translation>
        </message>
        <message>
            <source>尚未选择保存目录</source>
            <translation>No save folder selected yet</translation>
        </message>
        <message>
            <source>目录不存在：%1</source>
            <translation>Folder does not exist: %1</translation>
        </message>
        <message>
            <source>无法打开目录，请检查访问权限</source>
            <translation>Cannot open the folder. Check access permissions.</translation>
        </message>
        <message>
            <source>文件不存在，可能已被移动或删除</source>
            <translation>File not found; it may have been moved or deleted</translation>
        </message>
        <message>
            <source>无法打开文件，请检查系统默认程序</source>
            <translation>Cannot open the file. Check the system default application.</translation>
        </message>
        <message>
            <source>CH%1 数据</source>
            <translation>CH%1 Data</translation>
        </message>
        <message>
            <source>记录中</source>
            <translation>Recording</translation>
        </message>
        <message>
            <source>待机</source>
            <translation>Idle</translation>
        </message>
        <message>
            <source>间隔 %1 ms</source>
            <translation>Interval %1 ms</translation>
        </message>
        <message>
            <source>目标目录 %1</source>
            <translation>Target folder %1</translation>
        </message>
        <message>
            <source>已写 %1 条</source>
            <translation>%1 row(s) written</translation>
        </message>
        <message>
            <source>停止记录</source>
            <translation>Stop Recording</translation>
        </message>
        <message>
            <source>开始记录</source>
            <translation>Start Recording</translation>
        </message>
        <message>
            <source>将写入：%1</source>
            <translation>Will write to: %1</translation>
        </message>
        <message>
            <source>（未选择目录）</source>
            <translation>(no folder selected)</translation>
        </message>
        <message>
            <source>预览 %1/%2 条</source>
            <translation>Preview %1/%2 rows</translation>
        </message>
        <message>
            <source>记录中 · 正在写入 %1</source>
            <translation>Recording · Writing %1</translation>
        </message>
        <message>
            <source>待机 · 目标目录 %1</source>
            <translation>Idle · Target folder %1</translation>
        </message>
        <message>
            <source>采集记录</source>
            <translation>Capture Log</translation>
        </message>
        <message>
            <source>按间隔写入本地 CSV</source>
            <translation>Write to a local CSV at a fixed interval</translation>
        </message>
        <message>
            <source>打开目录</source>
            <translation>Open Folder</translation>
        </message>
        <message>
            <source>本次会话还没有样本</source>
            <translation>No samples in this session yet</translation>
        </message>
        <message>
            <source>采样值会按当前间隔写入 CSV。开始前可调整间隔与保存位置。</source>
            <translation>Samples are written to CSV at the current interval. You can adjust the interval and save location before starting.</translation>
        </message>
        <message>
            <source>调整采集设置</source>
            <translation>Adjust Capture Settings</translation>
        </message>
        <message>
            <source>最近文件</source>
            <translation>Recent Files</translation>
        </message>
        <message>
            <source>停止记录后会在这里显示 CSV 文件。</source>
            <translation>CSV files will appear here after recording stops.</translation>
        </message>
        <message>
            <source>打开文件</source>
            <translation>Open File</translation>
        </message>
        <message>
            <source>%1 ms</source>
            <translation>%1 ms</translation>
        </message>
        <message>
            <source>选择保存目录</source>
            <translation>Select Save Folder</translation>
        </message>
        <message>
            <source>无法保存：采样间隔需为 100–60,000 ms 的整数。请调整后重试。</source>
            <translation>Cannot save: the sample interval must be an integer from 100–60,000 ms. Adjust it and try again.</translation>
        </message>
        <message>
            <source>无法保存：保存目录为空。请选择一个有写权限的文件夹。</source>
            <translation>Cannot save: the save folder is empty. Choose a writable folder.</translation>
        </message>
        <message>
            <source>采样值会按此间隔写入 CSV。</source>
            <translation>Samples are written to CSV at this interval.</translation>
        </message>
        <message>
            <source>采样间隔</source>
            <translation>Sample interval</translation>
        </message>
        <message>
            <source>记录中不可修改采样间隔，停止记录后可调整。</source>
            <translation>The sample interval cannot be changed while recording; stop recording to adjust it.</translation>
        </message>
        <message>
            <source>100–60,000 ms；可从预设选择或直接输入。</source>
            <translation>100–60,000 ms; choose a preset or enter a value.</translation>
        </message>
        <message>
            <source>保存目录</source>
            <translation>Save folder</translation>
        </message>
        <message>
            <source>保存目录的修改将在下次开始记录时生效。</source>
            <translation>Changes to the save folder take effect the next time recording starts.</translation>
        </message>
        <message>
            <source>选择目录…</source>
            <translation>Choose Folder…</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>保存设置</source>
            <translation>Save Settings</translation>
        </message>
    </context>
    <context>
        <name>MainWindow</name>
        <message>
            <source>HalvoUSBHub Pro</source>
            <translation>HalvoUSBHub Pro</translation>
        </message>
        <message>
            <source>运行总览</source>
            <translation>Overview</translation>
        </message>
        <message>
            <source>实时监测</source>
            <translation>Monitor</translation>
        </message>
        <message>
            <source>电源时序</source>
            <translation>Timeline</translation>
        </message>
        <message>
            <source>流程编排</source>
            <translation>Blocks</translation>
        </message>
        <message>
            <source>执行计划</source>
            <translation>Schedules</translation>
        </message>
        <message>
            <source>设备管理</source>
            <translation>Devices</translation>
        </message>
        <message>
            <source>采集记录</source>
            <translation>Log</translation>
        </message>
        <message>
            <source>关于</source>
            <translation>About</translation>
        </message>
        <message>
            <source>已连接</source>
            <translation>Connected</translation>
        </message>
        <message>
            <source>未连接</source>
            <translation>Not connected</translation>
        </message>
        <message>
            <source>当前设备：%1</source>
            <translation>Current device: %1</translation>
        </message>
        <message>
            <source>未发现设备</source>
            <translation>No device found</translation>
        </message>
        <message>
            <source>全局工具栏</source>
            <translation>Global toolbar</translation>
        </message>
        <message>
            <source>采集设置…</source>
            <translation>Capture Settings…</translation>
        </message>
        <message>
            <source>调整采样率</source>
            <translation>Adjust the sample rate</translation>
        </message>
        <message>
            <source>TCP 服务</source>
            <translation>TCP Server</translation>
        </message>
        <message>
            <source>记录</source>
            <translation>Record</translation>
        </message>
        <message>
            <source>切换语言 / Switch language</source>
            <translation>切换语言 / Switch language</translation>
        </message>
        <message>
            <source>采集设置</source>
            <translation>Capture Settings</translation>
        </message>
        <message>
            <source>采样率</source>
            <translation>Sample rate</translation>
        </message>
        <message>
            <source>当前采样率：%1 Hz</source>
            <translation>Current sample rate: %1 Hz</translation>
        </message>
        <message>
            <source>监听失败（端口可能被占用）</source>
            <translation>Listening failed (the port may be in use)</translation>
        </message>
        <message>
            <source>设备无响应</source>
            <translation>Not responding</translation>
        </message>
    </context>
    <context>
        <name>MonitorPage</name>
        <message>
            <source>电压</source>
            <translation>Voltage</translation>
        </message>
        <message>
            <source>电流</source>
            <translation>Current</translation>
        </message>
        <message>
            <source>实时监测</source>
            <translation>Live Monitor</translation>
        </message>
        <message>
            <source>未连接 · 0 Hz</source>
            <translation>Not connected · 0 Hz</translation>
        </message>
        <message>
            <source>%1 · %2 Hz</source>
            <translation>%1 · %2 Hz</translation>
        </message>
        <message>
            <source>已连接</source>
            <translation>Connected</translation>
        </message>
        <message>
            <source>未连接</source>
            <translation>Not connected</translation>
        </message>
        <message>
            <source>设备无响应</source>
            <translation>Device not responding</translation>
        </message>
        <message>
            <source>未连接：数值来自断开前的采样</source>
            <translation>Not connected: figures from the samples before it went away</translation>
        </message>
        <message>
            <source>设备无响应：数值来自此前的采样</source>
            <translation>Device not responding: figures from the samples before it fell silent</translation>
        </message>
        <message>
            <source>测量值未刷新：数值来自此前的采样</source>
            <translation>Readings not refreshed: figures are from earlier samples</translation>
        </message>
        <message>
            <source>电压量程</source>
            <translation>Voltage range</translation>
        </message>
        <message>
            <source>电流量程</source>
            <translation>Current range</translation>
        </message>
        <message>
            <source>时基</source>
            <translation>Time base</translation>
        </message>
        <message>
            <source>通道</source>
            <translation>Channels</translation>
        </message>
        <message>
            <source>电压 pp</source>
            <translation>Voltage pp</translation>
        </message>
        <message>
            <source>电压 av</source>
            <translation>Voltage av</translation>
        </message>
        <message>
            <source>电流 pp</source>
            <translation>Current pp</translation>
        </message>
        <message>
            <source>电流 av</source>
            <translation>Current av</translation>
        </message>
    </context>
    <context>
        <name>MonitorPanel</name>
        <message>
            <source>隐藏 %1</source>
            <translation>Hide %1</translation>
        </message>
        <message>
            <source>显示 %1</source>
            <translation>Show %1</translation>
        </message>
        <message>
            <source>自适应</source>
            <translation>Auto</translation>
        </message>
        <message>
            <source>自动量程：按 1-2-5 整档铺满波形</source>
            <translation>Auto range: snap to 1-2-5 steps to fill the waveform</translation>
        </message>
        <message>
            <source>相对</source>
            <translation>Relative</translation>
        </message>
        <message>
            <source>纵轴以可见数据均值为中心</source>
            <translation>Y axis centered on the mean of visible data</translation>
        </message>
        <message>
            <source>零点</source>
            <translation>Zero</translation>
        </message>
        <message>
            <source>纵轴以零点为基准</source>
            <translation>Y axis referenced to zero</translation>
        </message>
    </context>
    <context>
        <name>ModbusMaster</name>
        <message>
            <source>升级过程中连接断开</source>
            <translation>Connection lost during upgrade</translation>
        </message>
        <message>
            <source>升级过程中设备校验失败</source>
            <translation>Device validation failed during upgrade</translation>
        </message>
        <message>
            <source>设备会话不存在</source>
            <translation>Device session does not exist</translation>
        </message>
        <message>
            <source>设备未就绪</source>
            <translation>Device is not ready</translation>
        </message>
        <message>
            <source>已有固件升级进行中</source>
            <translation>A firmware upgrade is already in progress</translation>
        </message>
        <message>
            <source>固件包为空</source>
            <translation>Firmware package is empty</translation>
        </message>
        <message>
            <source>固件升级已取消</source>
            <translation>Firmware upgrade cancelled</translation>
        </message>
        <message>
            <source>设备拒绝固件升级请求（异常 0x%1）</source>
            <translation>Device rejected the firmware upgrade request (exception 0x%1)</translation>
        </message>
        <message>
            <source>固件升级请求超时</source>
            <translation>Firmware upgrade request timed out</translation>
        </message>
        <message>
            <source>CDC 串口设备</source>
            <translation>CDC serial device</translation>
        </message>
        <message>
            <source>TCP 设备</source>
            <translation>TCP device</translation>
        </message>
    </context>
    <context>
        <name>Persistence</name>
        <message>
            <source>路径不在数据目录内：%1</source>
            <translation>Path is outside the data folder: %1</translation>
        </message>
        <message>
            <source>无法写入 %1：%2</source>
            <translation>Cannot write %1: %2</translation>
        </message>
        <message>
            <source>写入不完整：%1</source>
            <translation>Incomplete write: %1</translation>
        </message>
        <message>
            <source>无法创建目录：%1</source>
            <translation>Cannot create directory: %1</translation>
        </message>
    </context>
    <context>
        <name>PlanLibraryDrawer</name>
        <message>
            <source>方案库</source>
            <translation>Plan Library</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Close</translation>
        </message>
        <message>
            <source>最近使用</source>
            <translation>Recent</translation>
        </message>
        <message>
            <source>还没有最近方案</source>
            <translation>No recent plan</translation>
        </message>
        <message>
            <source>应用</source>
            <translation>Apply</translation>
        </message>
        <message>
            <source>应用到此方案</source>
            <translation>Apply to this plan</translation>
        </message>
        <message>
            <source>目标通道</source>
            <translation>Target channels</translation>
        </message>
        <message>
            <source>存为方案</source>
            <translation>Save as Plan</translation>
        </message>
        <message>
            <source>内置方案</source>
            <translation>Built-in plans</translation>
        </message>
        <message>
            <source>我的方案</source>
            <translation>My plans</translation>
        </message>
        <message>
            <source>还没有我的方案。保存后可以在这里再次应用。</source>
            <translation>No saved plans yet. Save one to apply it again here.</translation>
        </message>
        <message>
            <source>未选中在线设备。请先在设备页连接设备。</source>
            <translation>No online device selected. Connect a device on the Devices page first.</translation>
        </message>
        <message>
            <source>未选中在线设备，无法应用方案。</source>
            <translation>No online device selected; cannot apply the plan.</translation>
        </message>
        <message>
            <source>先在左侧选一个方案</source>
            <translation>Select a plan on the left first</translation>
        </message>
        <message>
            <source>至少勾选一个目标通道</source>
            <translation>Select at least one target channel</translation>
        </message>
        <message>
            <source>设备冷启动</source>
            <translation>Device Cold Start</translation>
        </message>
        <message>
            <source>长时通断循环</source>
            <translation>Long Power Cycle</translation>
        </message>
        <message>
            <source>分级通电</source>
            <translation>Staggered Power-Up</translation>
        </message>
        <message>
            <source>顺序通电</source>
            <translation>Sequential Power-Up</translation>
        </message>
        <message>
            <source>先保持断电，再通电并维持到方案结束。</source>
            <translation>Stay powered off first, then power on and hold until the plan ends.</translation>
        </message>
        <message>
            <source>通电与断电交替循环，适合持续老化验证。</source>
            <translation>Alternates power on and off for continuous burn-in verification.</translation>
        </message>
        <message>
            <source>按通道把通电时刻拉开，避免多路同时启动。</source>
            <translation>Spreads power-up moments per channel to avoid simultaneous startup.</translation>
        </message>
        <message>
            <source>从第一路开始逐路通电，每路间隔固定节拍。</source>
            <translation>Powers on channels one by one at a fixed beat, starting with the first.</translation>
        </message>
        <message>
            <source>10 s · 单通道</source>
            <translation>10 s · Single channel</translation>
        </message>
        <message>
            <source>35 s · 循环</source>
            <translation>35 s · Loop</translation>
        </message>
        <message>
            <source>10 s · 全通道</source>
            <translation>10 s · All channels</translation>
        </message>
    </context>
    <context>
        <name>PreviewEventModel</name>
        <message>
            <source>时间</source>
            <translation>Time</translation>
        </message>
        <message>
            <source>偏移</source>
            <translation>Offset</translation>
        </message>
        <message>
            <source>通道</source>
            <translation>Channel</translation>
        </message>
        <message>
            <source>动作</source>
            <translation>Action</translation>
        </message>
        <message>
            <source>来源</source>
            <translation>Source</translation>
        </message>
        <message>
            <source>通电</source>
            <translation>On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>断电（等待设备恢复）</source>
            <translation>Off (waiting for the device)</translation>
        </message>
        <message>
            <source>断电（等待设备确认）</source>
            <translation>Off (not confirmed)</translation>
        </message>
        <message>
            <source>断电（%1 已送达）</source>
            <translation>Off (reached the hub at %1)</translation>
        </message>
        <message>
            <source>断电（未送达，%1 已通电）</source>
            <translation>Off (not delivered; on again at %1)</translation>
        </message>
        <message>
            <source>断电（未送达，通道无效）</source>
            <translation>Off (not delivered; invalid channel)</translation>
        </message>
        <message>
            <source>通电（%1 已送达）</source>
            <translation>On (reached the hub at %1)</translation>
        </message>
        <message>
            <source>通电（未送达，%1 已断电）</source>
            <translation>On (not delivered; off again at %1)</translation>
        </message>
        <message>
            <source>通电（未被设备确认）</source>
            <translation>On (not confirmed)</translation>
        </message>
    </context>
    <context>
        <name>ProblemsList</name>
        <message>
            <source>错误</source>
            <translation>Error</translation>
        </message>
        <message>
            <source>定位</source>
            <translation>Locate</translation>
        </message>
        <message>
            <source>在时间轴中定位到该通道</source>
            <translation>Locate this channel on the timeline</translation>
        </message>
        <message>
            <source>没有发现问题。点击“检查”后会在这里列出重叠、越界、空轨道和设备状态问题。</source>
            <translation>No problems found. Click “Check” to list overlaps, out-of-range values, empty tracks, and device-state issues here.</translation>
        </message>
    </context>
    <context>
        <name>Report</name>
        <message>
            <source>未判定</source>
            <translation>Not judged</translation>
        </message>
    </context>
    <context>
        <name>ScheduleInspector</name>
        <message>
            <source>未选择计划</source>
            <translation>No plan selected</translation>
        </message>
        <message>
            <source>在左侧选择一条计划查看详情</source>
            <translation>Select a plan on the left to view details</translation>
        </message>
        <message>
            <source>当前计划</source>
            <translation>Current Plan</translation>
        </message>
        <message>
            <source>目标通道</source>
            <translation>Target channel</translation>
        </message>
        <message>
            <source>类型</source>
            <translation>Type</translation>
        </message>
        <message>
            <source>规则</source>
            <translation>Rule</translation>
        </message>
        <message>
            <source>下次动作</source>
            <translation>Next action</translation>
        </message>
        <message>
            <source>编辑</source>
            <translation>Edit</translation>
        </message>
        <message>
            <source>删除</source>
            <translation>Delete</translation>
        </message>
        <message>
            <source>已完成</source>
            <translation>Completed</translation>
        </message>
        <message>
            <source>暂停</source>
            <translation>Pause</translation>
        </message>
        <message>
            <source>恢复</source>
            <translation>Resume</translation>
        </message>
    </context>
    <context>
        <name>SchedulePage</name>
        <message>
            <source>执行计划</source>
            <translation>Schedule</translation>
        </message>
        <message>
            <source>按设备通道编排上电与断电</source>
            <translation>Schedule power-on and power-off by device channel</translation>
        </message>
        <message>
            <source>＋ 新建计划</source>
            <translation>＋ New Plan</translation>
        </message>
        <message>
            <source>还没有执行计划。</source>
            <translation>No schedules yet.</translation>
        </message>
        <message>
            <source>创建计划后，系统会按设定时间切换通道电源。</source>
            <translation>After a plan is created, the system switches channel power at the scheduled times.</translation>
        </message>
        <message>
            <source>新建计划</source>
            <translation>New Plan</translation>
        </message>
        <message>
            <source>运行流水</source>
            <translation>Execution Log</translation>
        </message>
        <message>
            <source>知道了</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>清除流水</source>
            <translation>Clear Records</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Close</translation>
        </message>
        <message>
            <source>暂无运行记录。计划执行后，结果会显示在这里。</source>
            <translation>No execution records yet. Results will appear here after plans run.</translation>
        </message>
        <message>
            <source>计划</source>
            <translation>Plan</translation>
        </message>
        <message>
            <source>类型</source>
            <translation>Type</translation>
        </message>
        <message>
            <source>规则</source>
            <translation>Rule</translation>
        </message>
        <message>
            <source>下次动作</source>
            <translation>Next action</translation>
        </message>
        <message>
            <source>状态</source>
            <translation>Status</translation>
        </message>
        <message>
            <source>操作</source>
            <translation>Actions</translation>
        </message>
        <message>
            <source>时间</source>
            <translation>Time</translation>
        </message>
        <message>
            <source>通道</source>
            <translation>Channel</translation>
        </message>
        <message>
            <source>动作</source>
            <translation>Action</translation>
        </message>
        <message>
            <source>结果</source>
            <translation>Result</translation>
        </message>
        <message>
            <source>已完成</source>
            <translation>Completed</translation>
        </message>
        <message>
            <source>离线暂停</source>
            <translation>Paused (offline)</translation>
        </message>
        <message>
            <source>已暂停</source>
            <translation>Paused</translation>
        </message>
        <message>
            <source>启动中</source>
            <translation>Starting</translation>
        </message>
        <message>
            <source>运行中</source>
            <translation>Running</translation>
        </message>
        <message>
            <source>暂停</source>
            <translation>Pause</translation>
        </message>
        <message>
            <source>恢复</source>
            <translation>Resume</translation>
        </message>
        <message>
            <source>—</source>
            <translation>—</translation>
        </message>
        <message>
            <source>计划 %1</source>
            <translation>Plan %1</translation>
        </message>
        <message>
            <source>运行 %1</source>
            <translation>%1 running</translation>
        </message>
        <message>
            <source>暂停 %1</source>
            <translation>%1 paused</translation>
        </message>
        <message>
            <source>完成 %1</source>
            <translation>%1 done</translation>
        </message>
        <message>
            <source>恢复全部</source>
            <translation>Resume All</translation>
        </message>
        <message>
            <source>暂停全部</source>
            <translation>Pause All</translation>
        </message>
        <message>
            <source>%1 个动作已错过</source>
            <translation>%1 action(s) missed</translation>
        </message>
        <message>
            <source>设备断开</source>
            <translation>Device disconnected</translation>
        </message>
        <message>
            <source>上电</source>
            <translation>Power On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Power Off</translation>
        </message>
        <message>
            <source>✓ 成功</source>
            <translation>✓ Success</translation>
        </message>
        <message>
            <source>✕ 失败</source>
            <translation>✕ Failed</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>清除运行流水</source>
            <translation>Clear Execution Log</translation>
        </message>
        <message>
            <source>将删除全部运行流水，且无法恢复。是否继续？</source>
            <translation>This deletes all execution records and cannot be undone. Continue?</translation>
        </message>
        <message>
            <source>清除</source>
            <translation>Clear</translation>
        </message>
        <message>
            <source>删除计划</source>
            <translation>Delete Plan</translation>
        </message>
        <message>
            <source>删除「%1」？此操作无法撤销。</source>
            <translation>Delete “%1”? This cannot be undone.</translation>
        </message>
        <message>
            <source>删除</source>
            <translation>Delete</translation>
        </message>
        <message>
            <source>保存计划</source>
            <translation>Save Plan</translation>
        </message>
        <message>
            <source>加入计划</source>
            <translation>Add to Plan</translation>
        </message>
        <message>
            <source>未连接设备</source>
            <translation>No device connected</translation>
        </message>
        <message>
            <source>该通道已有未结束的计划：%1。</source>
            <translation>This channel already has an unfinished plan: %1.</translation>
        </message>
        <message>
            <source>单次</source>
            <translation>Once</translation>
        </message>
        <message>
            <source>按日</source>
            <translation>Daily</translation>
        </message>
        <message>
            <source>按周</source>
            <translation>Weekly</translation>
        </message>
        <message>
            <source>循环</source>
            <translation>Loop</translation>
        </message>
        <message>
            <source>%1 · %2</source>
            <translation>%1 · %2</translation>
        </message>
        <message>
            <source>%1 · 每天 %2</source>
            <translation>%1 · Daily %2</translation>
        </message>
        <message>
            <source>无限循环</source>
            <translation>Loop forever</translation>
        </message>
        <message>
            <source>重复 %1 次</source>
            <translation>Repeat %1 time(s)</translation>
        </message>
        <message>
            <source>通电 %1 秒 · 断电 %2 秒 · %3</source>
            <translation>On %1 s · Off %2 s · %3</translation>
        </message>
        <message>
            <source>一</source>
            <translation>Mon</translation>
        </message>
        <message>
            <source>二</source>
            <translation>Tue</translation>
        </message>
        <message>
            <source>三</source>
            <translation>Wed</translation>
        </message>
        <message>
            <source>四</source>
            <translation>Thu</translation>
        </message>
        <message>
            <source>五</source>
            <translation>Fri</translation>
        </message>
        <message>
            <source>六</source>
            <translation>Sat</translation>
        </message>
        <message>
            <source>日</source>
            <translation>Sun</translation>
        </message>
        <message>
            <source>%1 · 每周%2 %3</source>
            <translation>%1 · Weekly %2 %3</translation>
        </message>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
        <message>
            <source>%1后断电</source>
            <translation>Power off in %1</translation>
        </message>
        <message>
            <source>%1后上电</source>
            <translation>Power on in %1</translation>
        </message>
        <message>
            <source>即将断电</source>
            <translation>Powering off soon</translation>
        </message>
        <message>
            <source>即将上电</source>
            <translation>Powering on soon</translation>
        </message>
        <message>
            <source>即将%1</source>
            <translation>About to %1</translation>
        </message>
        <message>
            <source>%1 秒后%2</source>
            <translation>%1 s until %2</translation>
        </message>
        <message>
            <source>今天 %1 %2</source>
            <translation>Today %1 %2</translation>
        </message>
        <message>
            <source>明天 %1 %2</source>
            <translation>Tomorrow %1 %2</translation>
        </message>
        <message>
            <source>%1 %2</source>
            <translation>%1 %2</translation>
        </message>
        <message>
            <source>%1 秒</source>
            <translation>%1 s</translation>
        </message>
        <message>
            <source>%1分 %2秒</source>
            <translation>%1m %2s</translation>
        </message>
        <message>
            <source>%1小时 %2分</source>
            <translation>%1h %2m</translation>
        </message>
        <message>
            <source>另存为新计划</source>
            <translation>Save as New Plan</translation>
        </message>
        <message>
            <source>这条计划在编辑期间已被删除。是否将表单内容另存为新计划？</source>
            <translation>This plan was deleted while you were editing it. Save the form as a new plan?</translation>
        </message>
        <message>
            <source>这条计划在编辑期间已执行完毕。是否将表单内容另存为新计划？</source>
            <translation>This plan finished while you were editing it. Save the form as a new plan?</translation>
        </message>
        <message>
            <source>这条计划在编辑期间已执行过。仍要保存修改吗？</source>
            <translation>This plan ran while you were editing it. Save your changes anyway?</translation>
        </message>
        <message>
            <source>仍然保存</source>
            <translation>Save Anyway</translation>
        </message>
        <message>
            <source>继续编辑</source>
            <translation>Keep Editing</translation>
        </message>
        <message>
            <source>等待确认</source>
            <translation>Awaiting hub</translation>
        </message>
        <message>
            <source>断电未确认</source>
            <translation>Off unconfirmed</translation>
        </message>
        <message>
            <source>… 等待确认</source>
            <translation>… Awaiting hub</translation>
        </message>
        <message>
            <source>等待设备应答这次上电</source>
            <translation>Waiting for the hub to answer this switch-on</translation>
        </message>
        <message>
            <source>等待设备确认这次断电</source>
            <translation>Waiting for the hub to confirm this switch-off</translation>
        </message>
        <message>
            <source>✓ %1 送达</source>
            <translation>✓ Delivered %1</translation>
        </message>
        <message>
            <source>%1；之后于 %2 送达设备</source>
            <translation>%1; reached the hub at %2</translation>
        </message>
    </context>
    <context>
        <name>SchedulePlanDialog</name>
        <message>
            <source>编辑计划</source>
            <translation>Edit Plan</translation>
        </message>
        <message>
            <source>新建计划</source>
            <translation>New Plan</translation>
        </message>
        <message>
            <source>保存计划</source>
            <translation>Save Plan</translation>
        </message>
        <message>
            <source>加入计划</source>
            <translation>Add to Plan</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>计划类型</source>
            <translation>Plan Type</translation>
        </message>
        <message>
            <source>单次</source>
            <translation>Once</translation>
        </message>
        <message>
            <source>按日</source>
            <translation>Daily</translation>
        </message>
        <message>
            <source>按周</source>
            <translation>Weekly</translation>
        </message>
        <message>
            <source>循环</source>
            <translation>Loop</translation>
        </message>
        <message>
            <source>在指定日期与时间执行一次</source>
            <translation>Run once at the specified date and time</translation>
        </message>
        <message>
            <source>每天在固定时间执行</source>
            <translation>Run every day at a fixed time</translation>
        </message>
        <message>
            <source>每周选定星期执行</source>
            <translation>Run on selected weekdays each week</translation>
        </message>
        <message>
            <source>按通电/断电时长循环执行</source>
            <translation>Repeat with fixed on/off durations</translation>
        </message>
        <message>
            <source>规则摘要</source>
            <translation>Rule Summary</translation>
        </message>
        <message>
            <source>计划参数</source>
            <translation>Plan Parameters</translation>
        </message>
        <message>
            <source>目标通道</source>
            <translation>Target channel</translation>
        </message>
        <message>
            <source>通道动作</source>
            <translation>Channel action</translation>
        </message>
        <message>
            <source>上电</source>
            <translation>Power On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Power Off</translation>
        </message>
        <message>
            <source>执行日期</source>
            <translation>Execution date</translation>
        </message>
        <message>
            <source>执行时点</source>
            <translation>Execution time</translation>
        </message>
        <message>
            <source>每天在此时刻执行所选通道动作。</source>
            <translation>Perform the selected channel action at this time every day.</translation>
        </message>
        <message>
            <source>星期</source>
            <translation>Weekday</translation>
        </message>
        <message>
            <source>一</source>
            <translation>Mon</translation>
        </message>
        <message>
            <source>二</source>
            <translation>Tue</translation>
        </message>
        <message>
            <source>三</source>
            <translation>Wed</translation>
        </message>
        <message>
            <source>四</source>
            <translation>Thu</translation>
        </message>
        <message>
            <source>五</source>
            <translation>Fri</translation>
        </message>
        <message>
            <source>六</source>
            <translation>Sat</translation>
        </message>
        <message>
            <source>日</source>
            <translation>Sun</translation>
        </message>
        <message>
            <source>通电时长</source>
            <translation>Power-on duration</translation>
        </message>
        <message>
            <source>断电时长</source>
            <translation>Power-off duration</translation>
        </message>
        <message>
            <source>循环次数</source>
            <translation>Repeat count</translation>
        </message>
        <message>
            <source> 秒</source>
            <translation> s</translation>
        </message>
        <message>
            <source>无限</source>
            <translation>Unlimited</translation>
        </message>
        <message>
            <source>查看冲突计划</source>
            <translation>View conflicting plan</translation>
        </message>
        <message>
            <source>未连接设备，无法创建计划。请先在「设备管理」连接设备。</source>
            <translation>No device connected; cannot create a plan. Connect a device in “Device Management” first.</translation>
        </message>
        <message>
            <source>%1 · %2（离线）</source>
            <translation>%1 · %2 (offline)</translation>
        </message>
        <message>
            <source>在 %1 %2 执行一次%3</source>
            <translation>Run once at %1 %2 %3</translation>
        </message>
        <message>
            <source>每天 %1 执行%2</source>
            <translation>Run every day at %1 %2</translation>
        </message>
        <message>
            <source>（未选择星期）</source>
            <translation>(no weekdays selected)</translation>
        </message>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
        <message>
            <source>每周%1 %2 执行%3</source>
            <translation>Run every week on %1 at %2 %3</translation>
        </message>
        <message>
            <source>无限循环</source>
            <translation>Loop forever</translation>
        </message>
        <message>
            <source>重复 %1 次</source>
            <translation>Repeat %1 time(s)</translation>
        </message>
        <message>
            <source>通电 %1 秒 → 断电 %2 秒，%3</source>
            <translation>On %1 s → Off %2 s, %3</translation>
        </message>
        <message>
            <source>未连接设备</source>
            <translation>No device connected</translation>
        </message>
        <message>
            <source>当前没有可用的设备通道，无法创建计划。请先在「设备管理」连接设备，然后重新打开本表单。</source>
            <translation>No device channels are available, so a plan cannot be created. Connect a device in “Device Management”, then reopen this dialog.</translation>
        </message>
        <message>
            <source>还缺少星期选择</source>
            <translation>Weekday selection required</translation>
        </message>
        <message>
            <source>按周重复至少需要选择一个星期。请勾选至少一天后再保存。</source>
            <translation>Weekly repetition requires at least one weekday. Select at least one day before saving.</translation>
        </message>
        <message>
            <source>时间冲突</source>
            <translation>Time Conflict</translation>
        </message>
        <message>
            <source>%1 同一通道同时只能有一条未结束的计划。请调整执行时点，或删除冲突计划后重试。</source>
            <translation>%1 A channel can have only one unfinished plan at a time. Adjust the execution time or delete the conflicting plan and try again.</translation>
        </message>
        <message>
            <source>已在主表格中选中冲突计划。</source>
            <translation>The conflicting plan has been selected in the main table.</translation>
        </message>
    </context>
    <context>
        <name>ScheduledTask</name>
        <message>
            <source>%1 周期：开%2s / 关%3s ×%4</source>
            <translation>%1 periodic: on %2s / off %3s ×%4</translation>
        </message>
        <message>
            <source>开启</source>
            <translation>On</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>%1 %2 单次 @%3</source>
            <translation>%1 %2 once @%3</translation>
        </message>
        <message>
            <source>%1 %2 每天 @%3</source>
            <translation>%1 %2 daily @%3</translation>
        </message>
        <message>
            <source>周一</source>
            <translation>Mon</translation>
        </message>
        <message>
            <source>周二</source>
            <translation>Tue</translation>
        </message>
        <message>
            <source>周三</source>
            <translation>Wed</translation>
        </message>
        <message>
            <source>周四</source>
            <translation>Thu</translation>
        </message>
        <message>
            <source>周五</source>
            <translation>Fri</translation>
        </message>
        <message>
            <source>周六</source>
            <translation>Sat</translation>
        </message>
        <message>
            <source>周日</source>
            <translation>Sun</translation>
        </message>
        <message>
            <source>%1 %2 每周(%3) @%4</source>
            <translation>%1 %2 weekly (%3) @%4</translation>
        </message>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
    </context>
    <context>
        <name>Scheduler</name>
        <message>
            <source>该通道已有时间冲突的任务：%1</source>
            <translation>This channel already has a conflicting task: %1</translation>
        </message>
        <message>
            <source>未连接设备</source>
            <translation>No device connected</translation>
        </message>
        <message>
            <source>已全部暂停</source>
            <translation>All plans paused</translation>
        </message>
        <message>
            <source>已全部恢复</source>
            <translation>All plans resumed</translation>
        </message>
        <message>
            <source>停顿后跳过 %1 次切换，按当前阶段继续</source>
            <translation>Resumed at the current phase; %1 toggle(s) skipped after a stall</translation>
        </message>
        <message>
            <source>[错过] %1（不补发）</source>
            <translation>[Missed] %1 (not replayed)</translation>
        </message>
        <message>
            <source>通道离线</source>
            <translation>Channel offline</translation>
        </message>
        <message>
            <source>%1 %2</source>
            <translation>%1 %2</translation>
        </message>
        <message>
            <source>开启</source>
            <translation>On</translation>
        </message>
        <message>
            <source>关闭</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>通道无效</source>
            <translation>Invalid channel</translation>
        </message>
        <message>
            <source>设备断开</source>
            <translation>Device disconnected</translation>
        </message>
        <message>
            <source>持久化文件损坏，已备份并重置</source>
            <translation>Persistence file corrupted; backed up and reset</translation>
        </message>
        <message>
            <source>持久化文件损坏且无法备份，计划修改不会保存</source>
            <translation>Persistence file corrupted and could not be backed up; plan changes will not be saved</translation>
        </message>
        <message>
            <source>设备未连接，恢复连接后补发</source>
            <translation>Device not connected; sent again once it reconnects</translation>
        </message>
        <message>
            <source>被之后的切换取代，未送达</source>
            <translation>Overtaken by a later switch; never reached the hub</translation>
        </message>
        <message>
            <source>上电未被设备确认</source>
            <translation>The device did not confirm switching on</translation>
        </message>
        <message>
            <source>未被设备确认，设备应答后自动重发</source>
            <translation>Not confirmed by the device; sent again once it answers</translation>
        </message>
        <message>
            <source>未被设备及时确认</source>
            <translation>Not confirmed by the device in time</translation>
        </message>
        <message>
            <source>程序退出前未得到设备确认</source>
            <translation>The program closed before the device confirmed it</translation>
        </message>
    </context>
    <context>
        <name>SegmentDetailsPanel</name>
        <message>
            <source>摘要</source>
            <translation>Summary</translation>
        </message>
        <message>
            <source>边界</source>
            <translation>Boundaries</translation>
        </message>
        <message>
            <source>衔接与说明</source>
            <translation>Adjacency &amp; note</translation>
        </message>
        <message>
            <source>时长</source>
            <translation>Duration</translation>
        </message>
        <message>
            <source>起点</source>
            <translation>Start</translation>
        </message>
        <message>
            <source>结束点</source>
            <translation>End</translation>
        </message>
        <message>
            <source>按结束点</source>
            <translation>By end</translation>
        </message>
        <message>
            <source>按结束点编辑</source>
            <translation>Edit by end time</translation>
        </message>
        <message>
            <source>说明</source>
            <translation>Note</translation>
        </message>
        <message>
            <source>更多</source>
            <translation>More</translation>
        </message>
        <message>
            <source>调整片段</source>
            <translation>Adjust segment</translation>
        </message>
        <message>
            <source>移除片段</source>
            <translation>Remove segment</translation>
        </message>
        <message>
            <source>前段</source>
            <translation>Previous</translation>
        </message>
        <message>
            <source>后段</source>
            <translation>Next</translation>
        </message>
        <message>
            <source>通电</source>
            <translation>On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>还没有片段</source>
            <translation>No segments yet</translation>
        </message>
        <message>
            <source>双击轨道空白处，或从方案库载入一个起点。</source>
            <translation>Double-click empty track space, or load a starting point from the Plan Library.</translation>
        </message>
        <message>
            <source>未选中片段</source>
            <translation>No segment selected</translation>
        </message>
        <message>
            <source>在轨道上单击一个片段，这里会显示它的动作、起点与时长。</source>
            <translation>Click a segment on the track to view its action, start, and duration.</translation>
        </message>
        <message>
            <source>插入片段</source>
            <translation>Insert segment</translation>
        </message>
        <message>
            <source>载入方案</source>
            <translation>Load plan</translation>
        </message>
    </context>
    <context>
        <name>SegmentPopover</name>
        <message>
            <source>插入片段</source>
            <translation>Insert segment</translation>
        </message>
        <message>
            <source>通道</source>
            <translation>Channel</translation>
        </message>
        <message>
            <source>动作</source>
            <translation>Action</translation>
        </message>
        <message>
            <source>起点</source>
            <translation>Start</translation>
        </message>
        <message>
            <source>时长</source>
            <translation>Duration</translation>
        </message>
        <message>
            <source>通电</source>
            <translation>On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>插入</source>
            <translation>Insert</translation>
        </message>
    </context>
    <context>
        <name>TimelineEditor</name>
        <message>
            <source>调整片段</source>
            <translation>Adjust segment</translation>
        </message>
        <message>
            <source>移除片段</source>
            <translation>Remove segment</translation>
        </message>
        <message>
            <source>还没有片段</source>
            <translation>No segments yet</translation>
        </message>
        <message>
            <source>双击轨道空白处插入片段</source>
            <translation>Double-click empty track space to insert a segment</translation>
        </message>
        <message>
            <source>或从「方案库」载入现成方案</source>
            <translation>or load an existing plan from the Plan Library</translation>
        </message>
        <message>
            <source>未选中在线设备。请先在设备页连接设备。</source>
            <translation>No online device selected. Connect a device on the Devices page first.</translation>
        </message>
        <message>
            <source>通电</source>
            <translation>On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Off</translation>
        </message>
    </context>
    <context>
        <name>TimelineEngine</name>
        <message>
            <source>轨道 %1 %2 @%3s</source>
            <translation>Track %1 %2 @%3s</translation>
        </message>
        <message>
            <source>上电</source>
            <translation>Power On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Power Off</translation>
        </message>
        <message>
            <source>轨道 %1 断电（收尾策略）</source>
            <translation>Track %1 powered off (completion policy)</translation>
        </message>
        <message>
            <source>断电（等待设备恢复）</source>
            <translation>Power Off (waiting for the device)</translation>
        </message>
        <message>
            <source>轨道 %1 断电（收尾策略，等待设备恢复）</source>
            <translation>Track %1 to be powered off when the device returns (completion policy)</translation>
        </message>
        <message>
            <source>轨道 %1 断电未确认（等待设备确认）</source>
            <translation>Track %1 power-off not confirmed by the device yet</translation>
        </message>
        <message>
            <source>轨道 %1 断电未确认（等待设备恢复）</source>
            <translation>Track %1 power-off waits for the device to return</translation>
        </message>
        <message>
            <source>轨道 %1 断电已确认</source>
            <translation>Track %1 power-off confirmed</translation>
        </message>
        <message>
            <source>轨道 %1 断电已被之后的切换取代</source>
            <translation>Track %1 power-off overtaken by a later switch</translation>
        </message>
        <message>
            <source>轨道 %1 断电无法送达（通道无效）</source>
            <translation>Track %1 power-off can never be sent (invalid channel)</translation>
        </message>
        <message>
            <source>轨道 %1 断电未被设备确认</source>
            <translation>Track %1 power-off not confirmed by the device</translation>
        </message>
        <message>
            <source>轨道 %1 上电未被设备确认</source>
            <translation>Track %1 power-on not confirmed by the device</translation>
        </message>
    </context>
    <context>
        <name>TimelinePage</name>
        <message>
            <source>设备冷启动</source>
            <translation>Device Cold Start</translation>
        </message>
        <message>
            <source>长时通断循环</source>
            <translation>Long Power Cycle</translation>
        </message>
        <message>
            <source>分级通电</source>
            <translation>Staggered Power-Up</translation>
        </message>
        <message>
            <source>顺序通电</source>
            <translation>Sequential Power-Up</translation>
        </message>
        <message>
            <source>电源时序</source>
            <translation>Power Sequence</translation>
        </message>
        <message>
            <source>按轨道安排每一路的通断节奏</source>
            <translation>Arrange each channel's power rhythm by track</translation>
        </message>
        <message>
            <source>方案库</source>
            <translation>Plan Library</translation>
        </message>
        <message>
            <source>检查</source>
            <translation>Check</translation>
        </message>
        <message>
            <source>试运行</source>
            <translation>Test Run</translation>
        </message>
        <message>
            <source>撤销</source>
            <translation>Undo</translation>
        </message>
        <message>
            <source>撤销 (Ctrl+Z)</source>
            <translation>Undo (Ctrl+Z)</translation>
        </message>
        <message>
            <source>插入片段</source>
            <translation>Insert segment</translation>
        </message>
        <message>
            <source>吸附</source>
            <translation>Snap</translation>
        </message>
        <message>
            <source>缩放</source>
            <translation>Zoom</translation>
        </message>
        <message>
            <source>片段详情</source>
            <translation>Segment details</translation>
        </message>
        <message>
            <source>还没有预演记录。点击“试运行”后会在这里显示每条下发事件。</source>
            <translation>No dry-run records yet. Click “Test Run” to show each issued event here.</translation>
        </message>
        <message>
            <source>预演记录 0</source>
            <translation>Dry-run records 0</translation>
        </message>
        <message>
            <source>问题 0</source>
            <translation>Problems 0</translation>
        </message>
        <message>
            <source>展开</source>
            <translation>Expand</translation>
        </message>
        <message>
            <source>展开工作台</source>
            <translation>Expand workbench</translation>
        </message>
        <message>
            <source>就绪</source>
            <translation>Ready</translation>
        </message>
        <message>
            <source>暂停</source>
            <translation>Pause</translation>
        </message>
        <message>
            <source>继续</source>
            <translation>Resume</translation>
        </message>
        <message>
            <source>停止</source>
            <translation>Stop</translation>
        </message>
        <message>
            <source>未选中在线设备。请先在设备页连接设备。</source>
            <translation>No online device selected. Connect a device on the Devices page first.</translation>
        </message>
        <message>
            <source>未命名方案</source>
            <translation>Untitled plan</translation>
        </message>
        <message>
            <source>已撤销上一步操作</source>
            <translation>Undid last action</translation>
        </message>
        <message>
            <source>移除片段</source>
            <translation>Remove segment</translation>
        </message>
        <message>
            <source>移除后可以用 Ctrl+Z 撤销。</source>
            <translation>You can undo this with Ctrl+Z.</translation>
        </message>
        <message>
            <source>移除</source>
            <translation>Remove</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>已移除片段</source>
            <translation>Segment removed</translation>
        </message>
        <message>
            <source>已插入片段：%1 · %2 s</source>
            <translation>Segment inserted: %1 · %2 s</translation>
        </message>
        <message>
            <source>%1 还没有片段。双击轨道空白处插入一个片段。</source>
            <translation>%1 has no segments yet. Double-click empty track space to insert one.</translation>
        </message>
        <message>
            <source>还没有可保存的片段。请先插入一个片段。</source>
            <translation>No segments to save yet. Insert a segment first.</translation>
        </message>
        <message>
            <source>存为方案</source>
            <translation>Save as Plan</translation>
        </message>
        <message>
            <source>保存</source>
            <translation>Save</translation>
        </message>
        <message>
            <source>方案名称</source>
            <translation>Plan name</translation>
        </message>
        <message>
            <source>来源通道</source>
            <translation>Source channel</translation>
        </message>
        <message>
            <source>方案名称不能为空。请输入一个 2–16 字的名称。</source>
            <translation>Plan name cannot be empty. Enter a name of 2–16 characters.</translation>
        </message>
        <message>
            <source>「%1」是内置方案名称。请换一个名称，或直接使用内置方案。</source>
            <translation>“%1” is a built-in plan name. Choose another name, or use the built-in plan directly.</translation>
        </message>
        <message>
            <source>方案名称不能包含“/”或“\”。请换一个名称。</source>
            <translation>A plan name cannot contain “/” or “\”. Choose another name.</translation>
        </message>
        <message>
            <source>同名方案已存在。覆盖后无法恢复。</source>
            <translation>A plan with this name already exists. Overwriting cannot be undone.</translation>
        </message>
        <message>
            <source>覆盖</source>
            <translation>Overwrite</translation>
        </message>
        <message>
            <source>已保存到本机方案库。</source>
            <translation>Saved to the local plan library.</translation>
        </message>
        <message>
            <source>已应用方案：%1</source>
            <translation>Plan applied: %1</translation>
        </message>
        <message>
            <source>没有可应用的通道，方案未应用。</source>
            <translation>No channel to apply the plan to. Nothing was applied.</translation>
        </message>
        <message>
            <source>检查通过 · %1 个片段</source>
            <translation>Check passed · %1 segment(s)</translation>
        </message>
        <message>
            <source>发现 %1 个问题</source>
            <translation>%1 problem(s) found</translation>
        </message>
        <message>
            <source>试运行预检</source>
            <translation>Test Run Preflight</translation>
        </message>
        <message>
            <source>%1 个问题：%2</source>
            <translation>%1 problem(s): %2</translation>
        </message>
        <message>
            <source>查看问题</source>
            <translation>View problems</translation>
        </message>
        <message>
            <source>单次</source>
            <translation>Once</translation>
        </message>
        <message>
            <source>次数</source>
            <translation>Count</translation>
        </message>
        <message>
            <source>总时长</source>
            <translation>Total duration</translation>
        </message>
        <message>
            <source>无限</source>
            <translation>Infinite</translation>
        </message>
        <message>
            <source>保持末状态</source>
            <translation>Keep last state</translation>
        </message>
        <message>
            <source>全部断电</source>
            <translation>Power off all</translation>
        </message>
        <message>
            <source>安全断电</source>
            <translation>Safe power-off</translation>
        </message>
        <message>
            <source>保持状态</source>
            <translation>Keep state</translation>
        </message>
        <message>
            <source>实机跟随</source>
            <translation>Follow hardware</translation>
        </message>
        <message>
            <source>循环策略</source>
            <translation>Loop strategy</translation>
        </message>
        <message>
            <source>循环次数</source>
            <translation>Loop count</translation>
        </message>
        <message>
            <source>正常完成</source>
            <translation>Completed normally</translation>
        </message>
        <message>
            <source>失败收尾</source>
            <translation>On failure</translation>
        </message>
        <message>
            <source>执行方式</source>
            <translation>Execution mode</translation>
        </message>
        <message>
            <source>实机跟随会直接切换真实 USB 端口；存储写入 / 固件升级 / 刷机时请关闭。</source>
            <translation>Follow hardware switches real USB ports directly; turn it off during storage writes, firmware upgrades, or flashing.</translation>
        </message>
        <message>
            <source>开始</source>
            <translation>Start</translation>
        </message>
        <message>
            <source>演练</source>
            <translation>Simulation</translation>
        </message>
        <message>
            <source>试运行中 %1 / %2</source>
            <translation>Testing %1 / %2</translation>
        </message>
        <message>
            <source>已暂停</source>
            <translation>Paused</translation>
        </message>
        <message>
            <source>试运行结束 · 正常完成</source>
            <translation>Test run finished · Completed</translation>
        </message>
        <message>
            <source>试运行失败 · 设备掉线</source>
            <translation>Test run failed · Device disconnected</translation>
        </message>
        <message>
            <source>试运行失败 · 方案没有片段</source>
            <translation>Test run failed · Plan has no segments</translation>
        </message>
        <message>
            <source>试运行结束 · 用户停止</source>
            <translation>Test run finished · Stopped by user</translation>
        </message>
        <message>
            <source>预演记录 %1</source>
            <translation>Dry-run records %1</translation>
        </message>
        <message>
            <source>已下发 %1/%2</source>
            <translation>Issued %1/%2</translation>
        </message>
        <message>
            <source>已下发 %1</source>
            <translation>Issued %1</translation>
        </message>
        <message>
            <source>收起</source>
            <translation>Collapse</translation>
        </message>
        <message>
            <source>收起工作台</source>
            <translation>Collapse workbench</translation>
        </message>
        <message>
            <source>问题 %1</source>
            <translation>Problems %1</translation>
        </message>
        <message>
            <source>无法读取方案「%1」，方案未应用。</source>
            <translation>Could not read plan “%1”. Nothing was applied.</translation>
        </message>
        <message>
            <source> · %1 断电未确认</source>
            <translation> · %1 power-off not confirmed</translation>
        </message>
        <message>
            <source> · %1 上电未确认</source>
            <translation> · %1 power-on not confirmed</translation>
        </message>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
        <message>
            <source>%1（%2）</source>
            <translation>%1 (%2)</translation>
        </message>
        <message>
            <source> · %1断电已送达</source>
            <translation> · switch-off of %1 reached the hub</translation>
        </message>
        <message>
            <source> · %1 断电已被之后的切换取代</source>
            <translation> · switch-off of %1 overtaken by a later switch</translation>
        </message>
        <message>
            <source> · %1 断电无法送达（通道无效）</source>
            <translation> · switch-off of %1 can never be sent (invalid channel)</translation>
        </message>
        <message>
            <source> · %1 上电已被之后的切换取代</source>
            <translation> · switch-on of %1 overtaken by a later switch</translation>
        </message>
    </context>
    <context>
        <name>TimelineValidator</name>
        <message>
            <source>还没有片段。双击轨道空白处插入片段，或从方案库载入一个方案。</source>
            <translation>No segments yet. Double-click empty track space to insert a segment, or load a plan from the Plan Library.</translation>
        </message>
        <message>
            <source>轨道 %1 含非法时间。请检查边界值后重试。</source>
            <translation>Track %1 contains an invalid time. Check the boundary values and try again.</translation>
        </message>
        <message>
            <source>轨道 %1 的控制段结束时间早于起点。请延长该片段或拖动边界。</source>
            <translation>Track %1 has a segment ending before its start. Extend the segment or drag its boundary.</translation>
        </message>
        <message>
            <source>轨道 %1 的控制段存在空洞或重叠。请拖动边界让相邻片段首尾相接。</source>
            <translation>Track %1 has a gap or overlap between segments. Drag boundaries so adjacent segments meet end to end.</translation>
        </message>
        <message>
            <source>轨道 %1 必须从 0 秒开始。请把首段起点拖到 0 s。</source>
            <translation>Track %1 must start at 0 s. Drag the first segment's start to 0 s.</translation>
        </message>
        <message>
            <source>通道 %1 不存在。请在设备页确认通道配置。</source>
            <translation>Channel %1 does not exist. Check the channel configuration on the Device Management page.</translation>
        </message>
        <message>
            <source>通道 %1 离线。请在设备页重新连接设备后重试。</source>
            <translation>Channel %1 is offline. Reconnect the device on the Device Management page and try again.</translation>
        </message>
        <message>
            <source>%1 与 %2 同时通电，违反互锁。请错开两者的通电时间。</source>
            <translation>%1 and %2 are powered on at the same time, violating the interlock. Stagger their power-on times.</translation>
        </message>
        <message>
            <source>循环次数须在 1–9999。请修改试运行预检中的循环策略。</source>
            <translation>Loop count must be between 1 and 9999. Change the loop policy in the test-run preflight.</translation>
        </message>
        <message>
            <source>总持续时间须在 0.01–2592000 秒。请修改试运行预检中的总时长。</source>
            <translation>Total duration must be between 0.01 and 2592000 seconds. Change the total duration in the test-run preflight.</translation>
        </message>
    </context>
    <context>
        <name>TrackRail</name>
        <message>
            <source>轨道 / 设备</source>
            <translation>Track / Device</translation>
        </message>
        <message>
            <source>未选中在线设备。请先在设备页连接设备。</source>
            <translation>No online device selected. Connect a device on the Devices page first.</translation>
        </message>
        <message>
            <source>通电</source>
            <translation>On</translation>
        </message>
        <message>
            <source>断电</source>
            <translation>Off</translation>
        </message>
    </context>
    <context>
        <name>UsbHubMonitor</name>
        <message>
            <source>应用连接了 %1 台在线设备，无法确定 HUB 所属设备</source>
            <translation>%1 online devices are connected; cannot determine which device owns the HUB</translation>
        </message>
        <message>
            <source>未发现目标 USB HUB（%1）</source>
            <translation>Target USB HUB not found (%1)</translation>
        </message>
        <message>
            <source>发现 %1 只目标 USB HUB，无法确定归属</source>
            <translation>%1 target USB HUBs found; cannot determine ownership</translation>
        </message>
    </context>
    <context>
        <name>WaveformView</name>
        <message>
            <source>T-0 s</source>
            <translation>T-0 s</translation>
        </message>
        <message>
            <source>%1s 窗口</source>
            <translation>%1s window</translation>
        </message>
        <message>
            <source>%1s/格</source>
            <translation>%1s/div</translation>
        </message>
    </context>
    <context>
        <name>Validator</name>
        <message>
            <source>流程至少需要 1 条指令</source>
            <translation>The flow requires at least one instruction</translation>
        </message>
        <message>
            <source>嵌套层级须 ≤ 12 层</source>
            <translation>Nesting depth must be ≤ 12 levels</translation>
        </message>
        <message>
            <source>流程体积须 ≤ 2MB</source>
            <translation>Flow size must be ≤ 2 MB</translation>
        </message>
        <message>
            <source>等待时长须在 0.01s–24h 之间</source>
            <translation>Wait duration must be between 0.01 s and 24 h</translation>
        </message>
        <message>
            <source>条件成立后继续的超时须在 1s–24h 之间</source>
            <translation>The continue-when-condition timeout must be between 1 s and 24 h</translation>
        </message>
        <message>
            <source>条件成立后继续缺少条件积木</source>
            <translation>Continue when condition is missing a condition block</translation>
        </message>
        <message>
            <source>等待 USB 超时须在 1s–24h 之间</source>
            <translation>USB wait timeout must be between 1 s and 24 h</translation>
        </message>
        <message>
            <source>等待 USB 未选择通道</source>
            <translation>USB wait has no channel selected</translation>
        </message>
        <message>
            <source>USB 已枚举未选择通道</source>
            <translation>USB enumerated check has no channel selected</translation>
        </message>
        <message>
            <source>通道状态未选择通道</source>
            <translation>Channel state check has no channel selected</translation>
        </message>
        <message>
            <source>重复次数未填写（请接入数字积木，1–10000）</source>
            <translation>Repeat count is missing (connect a number block, 1–10000)</translation>
        </message>
        <message>
            <source>重复次数须为常量 1–10000</source>
            <translation>Repeat count must be a constant between 1 and 10000</translation>
        </message>
        <message>
            <source>重复次数须在 1–10000</source>
            <translation>Repeat count must be between 1 and 10000</translation>
        </message>
        <message>
            <source>无限重复内部至少需要一条指令</source>
            <translation>Repeat forever requires at least one instruction inside</translation>
        </message>
        <message>
            <source>无限重复之后的积木不可达</source>
            <translation>Blocks after repeat forever are unreachable</translation>
        </message>
        <message>
            <source>常量绝对值须 ≤ 10^12</source>
            <translation>Constant absolute value must be ≤ 10^12</translation>
        </message>
        <message>
            <source>%1 未选择通道</source>
            <translation>%1 has no channel selected</translation>
        </message>
        <message>
            <source>USB VID:PID 须为 1234:5678 格式</source>
            <translation>USB VID:PID must use the 1234:5678 format</translation>
        </message>
        <message>
            <source>USB 产品名称匹配值不能为空</source>
            <translation>USB product name match value cannot be empty</translation>
        </message>
        <message>
            <source>USB 序列号匹配值不能为空</source>
            <translation>USB serial number match value cannot be empty</translation>
        </message>
        <message>
            <source>USB 匹配类型无效</source>
            <translation>Invalid USB match type</translation>
        </message>
    </context>
    <context>
        <name>BridgeObject</name>
        <message>
            <source>脚本错误: %1</source>
            <translation>Script error: %1</translation>
        </message>
        <message>
            <source>运行超过 %1 秒，已中断</source>
            <translation>ran longer than %1 s and was interrupted</translation>
        </message>
        <message>
            <source>执行完成</source>
            <translation>Execution completed</translation>
        </message>
        <message>
            <source>流程 JSON 解析失败</source>
            <translation>Failed to parse flow JSON</translation>
        </message>
        <message>
            <source>流程校验失败：%1</source>
            <translation>Flow validation failed: %1</translation>
        </message>
        <message>
            <source>；</source>
            <translation>; </translation>
        </message>
        <message>
            <source>导出运行报告</source>
            <translation>Export Run Report</translation>
        </message>
        <message>
            <source>JSON 文件 (*.json)</source>
            <translation>JSON Files (*.json)</translation>
        </message>
        <message>
            <source>已取消导出</source>
            <translation>Export canceled</translation>
        </message>
        <message>
            <source>已保存</source>
            <translation>Saved</translation>
        </message>
        <message>
            <source>流程名为空</source>
            <translation>Flow name is empty</translation>
        </message>
        <message>
            <source>流程名过长：最多 %1 个字符</source>
            <translation>Flow name is too long: at most %1 characters</translation>
        </message>
        <message>
            <source>流程嵌套过深：串接或嵌套的积木太多，请拆分为多个「启动流程」</source>
            <translation>Flow is nested too deeply: too many blocks chained or nested; split it into several “Start flow” stacks</translation>
        </message>
        <message>
            <source>无法保存新流程：流程文件编号已用完（flows/index.json 的 nextId 超过 %1）</source>
            <translation>Cannot save a new flow: no flow file numbers are left (nextId in flows/index.json is above %1)</translation>
        </message>
        <message>
            <source>导出失败：无法写入 %1</source>
            <translation>Export failed: cannot write %1</translation>
        </message>
        <message>
            <source>导出失败：写入 %1 时出错</source>
            <translation>Export failed: error while writing %1</translation>
        </message>
        <message>
            <source>已导出到 %1</source>
            <translation>Exported to %1</translation>
        </message>
        <message>
            <source>已有脚本在运行，本次调用已拒绝</source>
            <translation>Another script is running; this call was refused</translation>
        </message>
        <message>
            <source>脚本过长：%1 个字符，最多 %2 个</source>
            <translation>the script is too long: %1 characters, at most %2</translation>
        </message>
        <message>
            <source>流程过长：%1 个字符，最多 %2 个</source>
            <translation>Flow is too long: %1 characters, at most %2</translation>
        </message>
        <message>
            <source>导出失败：报告过长（%1 个字符，最多 %2 个）</source>
            <translation>Export failed: the report is too long (%1 characters, at most %2)</translation>
        </message>
        <message>
            <source>文本过长：%1 个字符，最多 %2 个</source>
            <translation>Text is too long: %1 characters, at most %2</translation>
        </message>
        <message>
            <source>标签“%1”未写入：最多 %2 个标签</source>
            <translation>Tag “%1” not written: at most %2 tags</translation>
        </message>
        <message>
            <source>标签“%1”未写入：值过大，所有标签合计最多 %2 个字符</source>
            <translation>Tag “%1” not written: the value is too large, all tags together hold at most %2 characters</translation>
        </message>
        <message>
            <source>标签“%1”未写入：值的嵌套超过 %2 层</source>
            <translation>Tag “%1” not written: the value nests deeper than %2 levels</translation>
        </message>
    </context>
    <context>
        <name>SwitchOffFileState</name>
        <message>
            <source>待确认关断记录写入失败（%1）：未被设备确认的关断，程序重启后不会补发</source>
            <translation>The file of switch-offs awaiting confirmation could not be written (%1): switch-offs the hubs have not confirmed are not sent again after a restart</translation>
        </message>
        <message>
            <source>待确认关断记录无法读取也无法另存：本次运行中未被设备确认的关断，程序重启后不会补发</source>
            <translation>The file of switch-offs awaiting confirmation can neither be read nor set aside: switch-offs the hubs have not confirmed in this run are not sent again after a restart</translation>
        </message>
        <message>
            <source>待确认关断记录无法读取，已另存为 %1：其中的关断不会补发</source>
            <translation>The file of switch-offs awaiting confirmation could not be read and was set aside as %1: the switch-offs in it are not sent again</translation>
        </message>
        <message>
            <source>%1 数据线</source>
            <translation>%1 data line</translation>
        </message>
        <message>
            <source>%1（%2）</source>
            <translation>%1 (%2)</translation>
        </message>
        <message>
            <source>、</source>
            <translation>, </translation>
        </message>
        <message>
            <source>%1等 %2 路</source>
            <translation>%1 and more, %2 in all</translation>
        </message>
        <message>
            <source>程序重启后会补发其中已作废或已送达的关断 %1</source>
            <translation>a restart sends the switch-offs in it that were replaced or already delivered: %1</translation>
        </message>
        <message>
            <source>此后要求、未被设备确认的关断不在其中，程序重启后不会补发</source>
            <translation>switch-offs asked since then that the hubs have not confirmed are not in it and are not sent again after a restart</translation>
        </message>
        <message>
            <source>待确认关断记录写入失败（%1），旧记录也无法删除或清空：%2</source>
            <translation>The file of switch-offs awaiting confirmation could not be written (%1), and its old content can be neither removed nor emptied: %2</translation>
        </message>
        <message>
            <source>；</source>
            <translation>; </translation>
        </message>
        <message>
            <source>程序重启后会补发其中的关断 %1</source>
            <translation>a restart sends the switch-offs in it: %1</translation>
        </message>
        <message>
            <source>此后要求的关断 %1 不在其中，程序重启后不会补发</source>
            <translation>a restart does not send the switch-offs asked since then, which are not in it: %1</translation>
        </message>
        <message>
            <source>待确认关断记录写入失败（%1），旧记录中的关断都仍待确认，已原样保留：%2</source>
            <translation>The file of switch-offs awaiting confirmation could not be written (%1); every switch-off in its old content still awaits confirmation, so it is kept as it was: %2</translation>
        </message>
    </context>
</TS>
