<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Dialog</name>
    <message>
        <source>使用说明</source>
        <translation>使用说明</translation>
    </message>
    <message>
        <source>minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>maximize</source>
        <translation>最大化</translation>
    </message>
    <message>
        <source>close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>adb command:</source>
        <translation>adb命令行：</translation>
    </message>
    <message>
        <source>execute</source>
        <translation>执行</translation>
    </message>
    <message>
        <source>terminate</source>
        <translation>终止</translation>
    </message>
    <message>
        <source>clear</source>
        <translation>清理</translation>
    </message>
    <message>
        <source>Use Simple Mode</source>
        <translation>启用简洁模式</translation>
    </message>
    <message>
        <source>Contact Server</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>WIFI Connect</source>
        <translation>一键WIFI连接</translation>
    </message>
    <message>
        <source>USB Connect</source>
        <translation>一键USB连接</translation>
    </message>
    <message>
        <source>Start Config</source>
        <translation>启动配置</translation>
    </message>
    <message>
        <source>bit rate:</source>
        <translation>码率：</translation>
    </message>
    <message>
        <source>max size:</source>
        <translation>最大尺寸：</translation>
    </message>
    <message>
        <source>original</source>
        <translation>原始</translation>
    </message>
    <message>
        <source>record format:</source>
        <translation>录制格式：</translation>
    </message>
    <message>
        <source>lock orientation:</source>
        <translation>锁定方向：</translation>
    </message>
    <message>
        <source>no lock</source>
        <translation>不锁定</translation>
    </message>
    <message>
        <source>record save path:</source>
        <translation>录像保存路径：</translation>
    </message>
    <message>
        <source>select path</source>
        <translation>选择路径</translation>
    </message>
    <message>
        <source>refresh script</source>
        <translation>刷新脚本</translation>
    </message>
    <message>
        <source>apply</source>
        <translation>应用脚本</translation>
    </message>
    <message>
        <source>reverse connection</source>
        <translation>反向连接</translation>
    </message>
    <message>
        <source>record screen</source>
        <translation>录制屏幕</translation>
    </message>
    <message>
        <source>show fps</source>
        <translation>显示fps</translation>
    </message>
    <message>
        <source>background record</source>
        <translation>后台录制</translation>
    </message>
    <message>
        <source>always on top</source>
        <translation>窗口置顶</translation>
    </message>
    <message>
        <source>screen-off</source>
        <translation>自动息屏</translation>
    </message>
    <message>
        <source>frameless</source>
        <translation>无边框</translation>
    </message>
    <message>
        <source>stay awake</source>
        <translation>保持唤醒</translation>
    </message>
    <message>
        <source>USB line</source>
        <translation>USB线</translation>
    </message>
    <message>
        <source>device name:</source>
        <translation>设备名称：</translation>
    </message>
    <message>
        <source>update name</source>
        <translation>更新名称</translation>
    </message>
    <message>
        <source>start server</source>
        <translation>启动服务</translation>
    </message>
    <message>
        <source>stop server</source>
        <translation>停止服务</translation>
    </message>
    <message>
        <source>stop all server</source>
        <translation>停止所有服务</translation>
    </message>
    <message>
        <source>refresh devices</source>
        <translation>刷新设备列表</translation>
    </message>
    <message>
        <source>get device IP</source>
        <translation>获取设备IP</translation>
    </message>
    <message>
        <source>start adbd</source>
        <translation>启动adbd</translation>
    </message>
    <message>
        <source>install sndcpy</source>
        <translation>安装sndcpy</translation>
    </message>
    <message>
        <source>start audio</source>
        <translation>开始音频</translation>
    </message>
    <message>
        <source>stop audio</source>
        <translation>停止音频</translation>
    </message>
    <message>
        <source>Wireless</source>
        <translation>无线</translation>
    </message>
    <message>
        <source>wireless connect</source>
        <translation>无线连接</translation>
    </message>
    <message>
        <source>wireless disconnect</source>
        <translation>无线断开</translation>
    </message>
    <message>
        <source>自动刷新</source>
        <translation>自动刷新</translation>
    </message>
    <message>
        <source>设备列表：（双击设备可同屏连接）</source>
        <translation>设备列表：（双击设备可同屏连接）</translation>
    </message>
</context>
<context>
    <name>TrayController</name>
    <message>
        <source>show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Hidden here!</source>
        <translation>已隐藏到这里！</translation>
    </message>
</context>
<context>
    <name>ToolForm</name>
    <message>
        <source>Tool</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>group control</source>
        <translation>群控</translation>
    </message>
    <message>
        <source>full screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>expand notify</source>
        <translation>展开通知栏</translation>
    </message>
    <message>
        <source>touch switch</source>
        <translation>触摸显示开关</translation>
    </message>
    <message>
        <source>open screen</source>
        <translation>打开屏幕</translation>
    </message>
    <message>
        <source>close screen</source>
        <translation>关闭屏幕</translation>
    </message>
    <message>
        <source>power</source>
        <translation>电源</translation>
    </message>
    <message>
        <source>volume up</source>
        <translation>音量加</translation>
    </message>
    <message>
        <source>volume down</source>
        <translation>音量减</translation>
    </message>
    <message>
        <source>app switch</source>
        <translation>切换应用</translation>
    </message>
    <message>
        <source>menu</source>
        <translation>菜单</translation>
    </message>
    <message>
        <source>home</source>
        <translation>主界面</translation>
    </message>
    <message>
        <source>return</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>screen shot</source>
        <translation>截图</translation>
    </message>
</context>
<context>
    <name>VideoForm</name>
    <message>
        <source>file does not exist</source>
        <translation>文件不存在</translation>
    </message>
</context>
</TS>
