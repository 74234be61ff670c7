// The first step of the page: the static markup takes the interface language before anything
// else runs, so every later text comes from uiText.
import { applyUiLanguage } from "../../i18n.ts";

applyUiLanguage();
