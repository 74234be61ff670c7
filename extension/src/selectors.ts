// Where the video site's page keeps what the extension reads. The site changes its markup now
// and then: this table is the only place to update, the logic never names an element.
export interface PageSelectors {
  // Each visible caption line, in screen order.
  captionLine: string;
  // The caption's text pieces, used when no line element is found.
  captionSegment: string;
  // The main video element of the player.
  video: string;
}

export const SELECTORS: PageSelectors = {
  captionLine: ".ytp-caption-window-container .caption-visual-line, .captions-text > .caption-visual-line",
  captionSegment: ".ytp-caption-window-container .ytp-caption-segment, .captions-text .ytp-caption-segment",
  video: "#movie_player video, .html5-video-player video, video.html5-main-video",
};

// Query names that carry the video id on the site's watch pages, and the path forms that carry
// it as a segment.
export const VIDEO_ID_QUERY = "v";
export const VIDEO_ID_PATHS = ["/shorts/", "/live/", "/embed/"];
