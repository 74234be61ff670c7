// English texts of the study goal, chart and reminders, and of the study record menu.
export const studyRecordUiTexts: Record<string, string> = {
  // Goal panel.
  "{0} 達成しました！": "{0} Achieved!",
  "今日の進み具合": "Today's progress",
  "グラフの期間": "Chart period",
  "日": "Day",
  "週": "Week",
  "月": "Month",
  "学習した時間": "Time studied",
  "ノルマ達成": "Goal met",
  "ノルマ": "Goal",
  "毎日のノルマ": "Daily goal",
  "学習する時刻": "Study time of day",
  "時刻を消す": "Clear time",
  "時刻になっても学習していなければ通知する": "Notify me if I'm not studying at this time",
  "時間をカウントする仕組み": "How study time is counted",
  "なし": "None",
  "今日": "Today",
  "今週": "This week",
  "今月": "This month",
  "通知が許可されていません。OSの設定で通知を許可してください":
    "Notifications are not allowed. Please allow them in your OS settings.",
  "時刻を決めると、その時刻に学習していないとき通知できます。":
    "Set a time to get notified if you aren't studying then.",
  "毎日 {0} に学習する予定です（通知はオフ）。": "You plan to study at {0} every day (notifications off).",
  "毎日 {0} に、学習していなくてその日のノルマが終わっていなければ通知します。アプリを開いている間だけ通知されます。":
    "Every day at {0}, you'll be notified if you aren't studying and haven't met that day's goal. Notifications only work while the app is open.",
  "毎日のノルマを決めると、ここに今日の進み具合が出ます。": "Set a daily goal to see today's progress here.",
  "今日のノルマ（{0}）を達成しました！": "You reached today's goal ({0})!",
  "音声を再生している間は数えます。ただし、{0}分間まったく操作がないと止まります（クリックやキーを押すと、また数え始めます）。":
    "Time counts while audio is playing, but stops after {0} minutes with no input at all (a click or key press starts it again).",
  "一時停止してから{0}分間は、何も操作しなくても数えます。":
    "For {0} minutes after pausing, time keeps counting even with no input.",
  "その後の一時停止中は、学習の操作をしてから{0}秒間だけ数えます。学習の操作とは、メモを書く、英文をクリックして繰り返す、再生位置を動かす、「時刻を挿入」を押すことです。":
    'After that, while paused, time counts for only {0} seconds after a study action: writing a memo, clicking a sentence to repeat it, moving the playback position, or pressing "Insert time".',
  "画面を開いているだけ、タブを切り替えたりグラフを見たりするだけでは数えません。":
    "Just having the screen open, switching tabs, or looking at the chart doesn't count.",
  "動画は学習時間に数えません。数えるのは音声ファイルを開いているときだけです。":
    "Videos are not counted as study time. Only audio files are counted.",
  "数えている間は、「目標学習時間」タブに緑の点が付きます。":
    'While time is counting, a green dot shows on the "Study goal" tab.',
  "直近{0}日のうち{1}日ノルマ達成": "Goal met on {1} of the last {0} days",
  "直近{0}週のうち{1}週ノルマ達成": "Goal met in {1} of the last {0} weeks",
  "直近{0}か月のうち{1}か月ノルマ達成": "Goal met in {1} of the last {0} months",
  "直近{0}日の学習時間": "Study time for the last {0} days",
  "直近{0}週の学習時間": "Study time for the last {0} weeks",
  "直近{0}か月の学習時間": "Study time for the last {0} months",
  "{0}: {1} / ノルマ {2}": "{0}: {1} / goal {2}",
  "連続学習 {0}日（最長 {1}日）": "{0}-day streak (best {1})",
  "連続学習 0日（最長 {0}日）": "0-day streak (best {0})",
  "毎日のノルマを達成した日が続いた日数です": "Days in a row you met your daily goal",
  "学習した日が続いた日数です（ノルマを決めると、達成した日で数えます）":
    "Days in a row you studied (with a daily goal, only days you met it count)",
  "{0} になりました。毎日のノルマ（{1}）まで、今日はあと {2} 分です。":
    "It's {0}. {2} min left today to reach your daily goal ({1}).",
  "{0} になりました。学習を始めましょう。": "It's {0}. Let's start studying.",
  "学習の時間です": "Time to study",
  // Study record menu.
  "学習を記録": "Log study",
  "使い方": "How to use",
  "Googleカレンダーで開く": "Open in Google Calendar",
  "今日の学習時間を入れた「予定の作成」画面を、ブラウザで開きます。Google にログインした状態で、右上の「保存」を押すと Google カレンダーに記録されます。":
    "Opens Google Calendar's new-event page in your browser with today's study time filled in. While signed in to Google, press Save at the top right to log it.",
  "Outlookカレンダーで開く": "Open in Outlook Calendar",
  "今日の学習時間を入れた Outlook の「新しいイベント」画面を、ブラウザで開きます。Microsoft アカウントでサインインして「保存」を押すと記録されます。個人用の Web 版 Outlook で使えます。会社や学校の Outlook を使っている場合は、ICS のほうを使ってください。":
    "Opens Outlook's new-event page in your browser with today's study time filled in. Sign in with a Microsoft account and press Save to log it. It works with personal Outlook accounts on the web. If you use Outlook for work or school, use the ICS file instead.",
  "ICSを開く（Appleカレンダーなど）": "Open ICS (Apple Calendar, etc.)",
  "今日の学習を、カレンダー用のファイル（.ics）にして開きます。Apple カレンダーや Outlook（デスクトップ版）が開くので、予定を追加すると記録されます。":
    "Opens today's study as a calendar file (.ics). Apple Calendar or desktop Outlook opens it; add the event to log it.",
  "Excel用に保存（CSV・全期間）": "Save for Excel (CSV, all days)",
  "これまでの学習記録（日付・学習時間・ファイル）を、1日1行の表として保存します。保存先を選んで保存したら、そのファイルをダブルクリックすると Excel で開けます。":
    "Saves your whole study log (date, time, files) as a table with one row per day. After saving, double-click the file to open it in Excel.",
  "Googleスプレッドシートに貼り付け（全期間）": "Paste into Google Sheets (all days)",
  "これまでの学習記録の表をコピーして、新しい Google スプレッドシートを開きます。開いたシートの左上のマス（A1）をクリックして、Ctrl+V を押すと貼り付けられます。Google へのログインが必要です。":
    "Copies your whole study log as a table and opens a new Google Sheet. Click the top-left cell (A1) and press Ctrl+V to paste. You need to be signed in to Google.",
  "Discordに投稿": "Post to Discord",
  "今日の学習を、Discord のチャンネルに投稿します。準備：投稿したいチャンネルの歯車（チャンネルの編集）→「連携サービス」→「ウェブフック」→「新しいウェブフック」→「ウェブフックURLをコピー」を押し、下の「設定を開く」で出る「Discord の Webhook URL」に貼り付けます。":
    'Posts today\'s study to a Discord channel. Setup: in the channel\'s settings (gear) → Integrations → Webhooks → New Webhook → Copy Webhook URL, then paste it into "Discord Webhook URL" via "Open settings" below.',
  "Slackに投稿": "Post to Slack",
  "今日の学習を、Slack のチャンネルに投稿します。準備：Slack にアプリ「Incoming Webhooks」を追加して投稿先のチャンネルを選び、表示された Webhook URL を、下の「設定を開く」で出る「Slack の Webhook URL」に貼り付けます。":
    'Posts today\'s study to a Slack channel. Setup: add the "Incoming Webhooks" app in Slack, choose the channel, and paste the Webhook URL it shows into "Slack Webhook URL" via "Open settings" below.',
  "設定を開く": "Open settings",
  "今日の累計学習時間: {0}": "Today's total study time: {0}",
  "学習したファイル:": "Files studied:",
  "（ファイル記録なし）": "(No files recorded)",
  "…ほか {0} 件": "…and {0} more",
  "リスニング（{0}）": "Listening ({0})",
  "今日の学習時間がまだありません": "No study time recorded today yet",
  "Googleカレンダーを開きました": "Opened Google Calendar",
  "カレンダーを開けませんでした": "Couldn't open the calendar",
  "Outlookカレンダーを開きました": "Opened Outlook Calendar",
  "カレンダー用ICSを開きました": "Opened the calendar ICS file",
  "ICSファイルを保存しました": "Saved the ICS file",
  "日付": "Date",
  "学習時間（分）": "Study time (min)",
  "学習時間": "Study time",
  "ファイル数": "Files",
  "学習したファイル": "Studied files",
  "学習記録がまだありません": "No study log yet",
  "この機能はアプリ版でのみ使えます": "This works only in the app",
  "学習記録を保存": "Save study log",
  "学習記録を保存しました。Excelで開けます": "Study log saved. You can open it in Excel",
  "表をコピーしました。開いたシートで Ctrl+V を押してください": "Table copied. Press Ctrl+V in the new sheet",
  "学習記録": "Study log",
  "{0} の Webhook URL を入れてください": "Enter the {0} webhook URL",
  "{0}に投稿しました": "Posted to {0}",
  "{0}に投稿できませんでした": "Couldn't post to {0}",
  "確認しています…": "Checking…",
  "Miravane からのテスト投稿です": "Test post from Miravane",
  "{0}にテスト投稿しました": "Sent a test post to {0}",
  "接続できませんでした": "Couldn't connect",
  // Settings: the study log destinations (the legend is the frame's).
  "音声の画面の「学習を記録」から、今日の学習時間を送ります。入れた URL はこのPCの中だけに保存します。":
    'Use "Log study" on the audio screen to send today\'s study time. URLs are stored only on this PC.',
  "Discord の Webhook URL": "Discord webhook URL",
  "Slack の Webhook URL": "Slack webhook URL",
  "Discord にテスト投稿": "Test Discord",
  "Slack にテスト投稿": "Test Slack",
};
