// English texts of the study-time counter.
export const studyTimeUiTexts: Record<string, string> = {
  "目標学習時間": "Study goal",
  "目標学習時間（学習時間を記録中）": "Study goal (recording study time)",
};
