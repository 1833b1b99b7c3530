/*
 * Holds Japanese wording for the fields of Texts, matched to them by position as in the English
 * table. Japanese puts the verb last, so words that English sets before a name often come after it
 * here, and the piece before the name is then empty. Code that joins the pieces can thus keep one
 * order for both languages.
 */
#include "run/texts.h"

// On Windows this file is compiled with its narrow strings in code page 932 (see CMakeLists.txt).

#include "run/texts_platform.h"

// With open_failed_before empty, a held COM3 reads "capture: COM3を開けません: ほかのプログラムが使用中です". An empty
// string still holds its field's place: taking it out would move the later strings up by one.
// Adjacent literals merge here too, so the comma after the last literal of an entry is what ends
// it.
const Texts JAPANESE_TEXTS = {
    "使い方: capture [オプション]\n"
    "キャプチャデバイスから静止画を1枚取り込み、output.bmpに保存します。\n"
    "\n"
    "  -o, --output=ファイル   output.bmpではなく、このファイルに保存する\n"
    "  -p, --port=ポート       使うポート(既定は" PLATFORM_FIRST_PORT
    "、CAPTURE_PORTより優先)\n"
    "  -l, --list-ports        シリアルポートと各ポートの読み方を一覧表示して終了する\n"
    "      --timeout=秒数      "
    "この秒数のうちにデバイスが始まらなければあきらめる\n" PLATFORM_HELP_NAMES
    "この説明を表示して終了する\n"
    "  -V, --version           バージョンを表示して終了する\n"
    "\n"
    "設定: CAPTURE_PORT (ポート)、CAPTURE_LANG=en|ja (この説明などの言語)\n"
    "終了ステータス: 0 保存した、" PLATFORM_FAILED_STATUS
    " 失敗した(理由は標準出力)、2 引数の誤り、\n"
    "3 --timeoutであきらめた、130 Ctrl+Cで中止した\n",
    "不明なオプションです: ",
    "の値がありません",
    "は一度しか指定できません",
    "余分な引数です: ",
    "出力ファイル名が長すぎます",
    "--timeoutの値は1から1000000までの整数の秒数です: ",
    " (使い方: capture --help)\n",
    "開始信号を待っています: ",
    " (Ctrl+Cで中止)",
    "画像を受信しています: ",
    " 経過",
    "、残り",
    "シリアルポート",
    "、ビットバング",
    "、ライブ読み取り",
    "ドライバの報告",
    "",
    "を開けません: ",
    "ほかのプログラムが使用中です",
    "シリアルポートではありません",
    "ポート名ではありません(COM1、COM12、\\\\.\\COM3)",
    "。dialoutグループに入る(入った後はログインし直す)か、udevルール"
    "60-capture-usb-adapters.rulesを入れてください",
    "。capture --list-portsでポートの一覧が見られます",
    "\n",
    "",
    "のデバイスから",
    "秒のうちに開始信号がありませんでした。画像は書き込んでいません\n",
    ": アダプタのUSBノードを開けないため、1ビットごとにドライバを3回呼ぶ遅い読み方になり、1枚に"
    "数分かかります。速い読み方には、udevルール60-capture-usb-adapters.rulesを入れ、dialout"
    "グループに入ってください\n",
    ": CAPTURE_USB_BITBANG=offで速い読み方が切られています。1枚に数分かかります\n",
    ": アダプタが速い読み方を拒んだため、遅い読み方になります。1枚に数分かかります\n",
    ": アダプタの信号線をドライバの控えから読みます。1枚に何分もかかり、まれに画像が知らせなく"
    "壊れることがあります",
    "。クラスドライバはCTSを読まず、RTSだけの変化はデバイスに届かないことがあります",
    "。ライブで読めるアダプタ(FTDI、CH340、PL2303)ならこうなりません\n",
    "。ライブで読むには、アダプタのUSBノードを開けるようにしてください(udevルール"
    "60-capture-usb-adapters.rules、dialoutグループ)\n",
    "。ライブで読むには、CAPTURE_USB_BITBANGを設定しないでください\n",
    "。アダプタが速い読み方を拒みました\n",
    "1枚に約1秒",
    "USB越しに1ビットごとに3回の呼び出し: 1枚に数分",
    "1枚に約1秒",
    "1枚に数分",
    "1枚に何分もかかり、失敗することもある",
    "USBノードを開ければ速くなる(udevルール、dialoutグループ)",
    "CAPTURE_USB_BITBANG=offをやめれば速くなる",
    "シリアルポートが見つかりません。\n",
    "--previewには、標準入力と標準エラー出力が端末につながっている必要があります",
    "--previewには、エスケープシーケンスを処理するコンソール(Windows 10以降)が必要です",
    "--previewには",
    "文字以上の端末が必要です(この端末は",
    "文字)",
};
