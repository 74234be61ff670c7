// The interface language switched in a player window (the main page, which reloads under the
// script of the main window driving it): the player reached through the test hook, its confirm
// boxes recorded in its session storage (which its reload keeps), and the question the switch
// asks while work runs there.
#pragma once

#include <string>

namespace mv::test {

// After the launch basics, in the main window's script.
inline constexpr const char* kPlayerLanguageSwitch = R"(
  const calls = async (command) => (await s.invoke("test.call_log")).filter((c) => c.command === command);
  const inView = (label, body) => s.invoke("test.run_in_view",
      {label, script: `const $ = (q) => document.querySelector(q); ${body}`}).catch(() => null);
  // A player window on `path`, once the script `ready` answers true there; answers its label.
  const playerOf = async (path, ready) => {
    const before = await s.invoke("window.list");
    await s.invoke("open_in_new_window", {path});
    let label = null;
    await until(async () => (label = (await s.invoke("window.list")).find((l) => !before.includes(l))) !== undefined);
    await until(async () => (await inView(label, `return document.documentElement.hasAttribute("data-started") && (${ready})`)) === true);
    await inView(label, `const confirm = window.confirm;
        window.confirm = (m) => {
          const asked = JSON.parse(sessionStorage.getItem("test.asked") ?? "[]");
          sessionStorage.setItem("test.asked", JSON.stringify([...asked, m]));
          return confirm.call(window, m);
        };
        return true;`);
    return label;
  };
  // The language radio clicked in the open settings, the confirm box answered with `answer`; a
  // yes reloads the page, so the click comes after this script has answered.
  const chooseLanguage = async (label, language, answer) => {
    await inView(label, `await window.__MIRAVANE__.invoke("test.answer_confirm", {answer: ${answer}});
        if ($("#settings-overlay").hidden) $("#settings-button").click();
        setTimeout(() => $('input[name="ui-language"][value="${language}"]').click(), 0);
        return true;`);
  };
  const languageOf = (label) => inView(label, `return document.documentElement.hasAttribute("data-started") && {
      lang: document.documentElement.lang,
      radio: document.querySelector('input[name="ui-language"]:checked')?.value ?? null,
      disabled: [...document.querySelectorAll('input[name="ui-language"]')].some((r) => r.disabled),
      focus: document.activeElement?.name === "ui-language" ? document.activeElement.value : null,
      asked: JSON.parse(sessionStorage.getItem("test.asked") ?? "[]")}`);
)";

// The question, in Japanese, for the running work named by `line`.
inline std::string language_switch_question(const std::string& line) {
  std::string q =
      "表示言語を切り替えると画面を読み込み直すため、次の処理は中止されます。\n{0}"
      "\n切り替えますか？";
  return q.replace(q.find("{0}"), 3, line);
}

}  // namespace mv::test
