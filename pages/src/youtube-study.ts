// The YouTube study panel page, shown beside the video site in the study window.
import { startStudyPanel } from "./youtube-study/panel.ts";

startStudyPanel(document);
