/*
 * Translates menu and window titles from their Chinese source text, which doubles as the lookup
 * key. One process-wide flag decides whether titles stay Chinese or go through the English table.
 * The flag has to be set before titles are made, because a title already handed out does not
 * change with it.
 */
#include "shell/MenuText.h"

#include <unordered_map>

namespace wenmar::shell {
namespace {
// Until setMenuZh is called, titles come out in English.
bool zhMenus = false;
}

bool chineseFirst(const std::vector<std::string>& preferredLanguages) {
    // Searching backwards from position 0 makes this a prefix test: "zh-Hant-TW" passes, while a
    // list of "en-US" then "zh" does not, since only the first entry counts.
    return !preferredLanguages.empty() && preferredLanguages.front().rfind("zh", 0) == 0;
}

const std::vector<std::pair<std::string, std::string>>& menuEn() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"隐藏她", "Hide Her"},
        {"显示她", "Show Her"},
        {"设置与对话…", "Settings & Chat…"},
        {"场景：安坐沙发", "Scene: On the Sofa"},
        {"场景：房中踱步", "Scene: Walking in the Room"},
        {"场景：桌面悬浮", "Scene: Float on Desktop"},
        {"姿势：站姿一（手搭袋口）", "Pose: Standing 1 (Hands at Pockets)"},
        {"姿势：站姿二（双手叉腰）", "Pose: Standing 2 (Hands on Hips)"},
        {"姿势：站姿三（单手扶腰）", "Pose: Standing 3 (Hand on Hip)"},
        {"姿势：靠在左边框", "Pose: Lean on Left Edge"},
        {"姿势：靠在右边框", "Pose: Lean on Right Edge"},
        {"姿势：坐在底边", "Pose: Sit on Bottom Edge"},
        {"小", "Small"},
        {"中", "Medium"},
        {"大", "Large"},
        {"回到右下角", "Back to Bottom Right"},
        {"始终在最前", "Always on Top"},
        {"空白处点击穿透", "Click Through Empty Space"},
        {"双指左右：走动；双指上下：远近；⌥ 双指上下：抬高/放低",
         "Two fingers left/right: walk; up/down: nearer/farther; ⌥ up/down: raise/lower"},
        {"重新载入", "Reload"},
        {"诊断信息…", "Diagnostics…"},
        {"退出", "Quit Wenmar"},
        {"编辑", "Edit"},
        {"撤销", "Undo"},
        {"剪切", "Cut"},
        {"拷贝", "Copy"},
        {"粘贴", "Paste"},
        {"全选", "Select All"},
        {"安坐沙发", "On the Sofa"},
        {"房中踱步", "Walking in the Room"},
        {"关于 Wenmar", "About Wenmar"},
        {"隐藏 Wenmar", "Hide Wenmar"},
        {"隐藏其他", "Hide Others"},
        {"全部显示", "Show All"},
        {"窗口", "Window"},
        {"最小化", "Minimize"},
        {"缩放", "Zoom"},
        {"显示 Wenmar", "Show Wenmar"},
        {"帮助", "Help"},
        {"Wenmar 帮助", "Wenmar Help"},
    };
    return table;
}

void setMenuZh(bool zh) { zhMenus = zh; }
bool menuZh() { return zhMenus; }

std::string menuTitle(const std::string& zh) {
    if (zhMenus) return zh;
    // Built once, on the first English lookup. Keys must match the caller's text byte for byte,
    // including "…" and full-width brackets, or the Chinese title is shown unchanged.
    static const std::unordered_map<std::string, std::string> lookup(menuEn().begin(), menuEn().end());
    auto it = lookup.find(zh);
    return it == lookup.end() ? zh : it->second;
}

}  // namespace wenmar::shell
